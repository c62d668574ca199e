// The photo queue: after a sign-in, a refresh or a reload of the open tickets, the photos the new
// data names are collected in a fixed order, dealt round-robin into shares, and downloaded by at
// most four workers for the whole till, each one photo at a time. Results are filed in the
// `PhotoCache` of `PosApp`; the restaurant's cover and logo also go to the disk cache.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "api/session.h"
#include "app/pos_app.h"
#include "photos.h"

namespace sorvane {

// Downloads running at once, across every collection.
inline constexpr size_t max_photo_workers = 4;

// The restaurant's cover, then its logo, resolved; absent or blank paths left out.
std::vector<std::string> restaurant_photo_urls(const Restaurant& restaurant, std::string_view server);

// The addresses still to fetch, in order: cover and logo, the user's avatar, every dish's image,
// every open ticket's item images. Each one returned is recorded as requested in `cache`.
std::vector<std::string> collect_photo_urls(const Bootstrap& bootstrap, std::span<const Order> open_tickets,
                                            std::string_view server, PhotoCache& cache);

// The addresses at positions index, index + count, index + 2 × count, …
std::vector<std::string> collect_worker_share(std::span<const std::string> addresses, size_t index, size_t count);

// Downloads and recognises one photo; with `store`, and while `life` has not ended, also writes it
// to the disk cache. Never throws; any failure gives none.
std::optional<PhotoImage> photo_job(const ApiSession& session, const std::string& address, bool store,
                                    const SessionLife& life);

// Files a photo result: the image, or forgets the address so the next collection asks again.
void on_photo(PosApp& app, const std::string& address, std::optional<PhotoImage> image, vexa::Context<PosApp>& cx);

// Starts workers for waiting shares while fewer than max_photo_workers run.
void start_photo_workers(PosApp& app, vexa::Context<PosApp>& cx);

// Held around every change of the photo cache folder (the sign-in's prune, a photo's write), so a
// photo of an ended session is either written before the prune or not at all.
std::mutex& photo_cache_disk_mutex();

}  // namespace sorvane
