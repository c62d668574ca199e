// Sign-in, the two refreshes and sign-out: the sign-in job (sign in, load the bootstrap, remember
// the restaurant on disk) and the handlers that install their answers in `PosApp`.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.h"
#include "api/records.h"
#include "api/session.h"
#include "app/pos_app.h"
#include "search.h"
#include "settings.h"

namespace sorvane {

// A bootstrap answer with its dish names folded for the search, both made by the background job:
// folding a large menu's names would hold up a frame.
struct FetchedMenu {
  Bootstrap bootstrap;
  FoldedDishNames folded_names;
};

// The background half of a refresh: the bootstrap, read and folded.
std::expected<FetchedMenu, ApiError> fetch_menu(const ApiSession& session);

// What a successful sign-in job hands back.
struct SignedIn {
  FetchedMenu menu;
  ApiSession session;  // its cookie jar holds the server's session and XSRF cookies
  RememberedRestaurant restaurant;
};

// The restaurant as the settings file remembers it; photo paths resolved against `server`.
RememberedRestaurant remember_restaurant(const Restaurant& restaurant, std::string_view server);

// The background half of a sign-in. `server_text` is stored as typed (trimmed); the password is
// wiped from this job's copy once it was sent.
std::expected<SignedIn, ApiError> sign_in_job(ApiSession session, std::string email, std::string password,
                                              std::string server_text);

void on_signed_in(PosApp& app, std::expected<SignedIn, ApiError> result, vexa::Context<PosApp>& cx);
void rail_refresh(PosApp& app, vexa::Context<PosApp>& cx);
void on_refreshed(PosApp& app, std::expected<FetchedMenu, ApiError> result, vexa::Context<PosApp>& cx);
void on_open_orders(PosApp& app, std::expected<std::vector<Order>, ApiError> result, vexa::Context<PosApp>& cx);
void rail_sign_out(PosApp& app, vexa::Context<PosApp>& cx);

}  // namespace sorvane
