// The failure of a server call, and the one rule that turns an unaccepted status into it.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

class ApiError {
 public:
  enum class Kind {
    SessionEnded,  // 401 or 419: the session is over; carries no text
    Refused,       // any other unaccepted status: the server's message or the till's own text
    Failed,        // the exchange did not complete, no session, or an unreadable answer
  };

  static ApiError session_ended() { return ApiError(Kind::SessionEnded, {}); }
  static ApiError refused(std::string text) { return ApiError(Kind::Refused, std::move(text)); }
  static ApiError failed(std::string text) { return ApiError(Kind::Failed, std::move(text)); }

  // 401/419 end the session; otherwise the first message of the body's "errors" object, else its
  // "message", else "The server refused the request ({status})."
  static ApiError from_status(int status, std::string_view body);

  Kind kind() const { return kind_; }
  bool session_has_ended() const { return kind_ == Kind::SessionEnded; }
  // What a notice shows; empty for SessionEnded.
  const std::string& text() const { return text_; }

  friend bool operator==(const ApiError&, const ApiError&) = default;

 private:
  ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace sorvane
