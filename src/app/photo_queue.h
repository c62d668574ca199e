// The photo queue: after a sign-in, a refresh or a reload of the open tickets, the photos the new
// data names are collected in a fixed order, dealt round-robin into shares, and downloaded by up to
// four workers per collection, each one photo at a time. Results are filed in the `PhotoCache` of
// `PosApp`; the restaurant's cover and logo also go to the disk cache.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Workers one collection starts, so downloads that one collection runs at once.
inline constexpr size_t max_photo_workers = 4;

// The restaurant's cover, then its logo, resolved; absent or blank paths left out.
std::vector<std::string> restaurant_photo_urls(const Restaurant& restaurant, std::string_view server);

// The addresses still to fetch, in order: cover and logo, the user's avatar, every dish's image,
// every open ticket's item images. Each one returned is recorded as requested in `cache`.
std::vector<std::string> collect_photo_urls(const Bootstrap& bootstrap, std::span<const Order> open_tickets,
                                            std::string_view server, PhotoCache& cache);

// The addresses at positions index, index + count, index + 2 × count, …
std::vector<std::string> collect_worker_share(std::span<const std::string> addresses, size_t index, size_t count);

// What one worker downloads, and what it needs to do so.
struct PhotoShare {
  std::vector<std::string> addresses;
  std::vector<std::string> restaurant_addresses;  // written to the disk cache as well
  ApiSession session;
  uint64_t queued_at_prune = 0;  // `photo_cache_prunes()` when the share was dealt
};

// Downloads and recognises one photo; with `store` also writes it to the disk cache (see
// `store_photo_unless_pruned`). Never throws; any failure gives none.
std::optional<PhotoImage> photo_job(const ApiSession& session, const std::string& address, bool store,
                                    uint64_t queued_at_prune);

// Files a photo result: the image, or forgets the address so the next collection asks again.
void on_photo(PosApp& app, const std::string& address, std::optional<PhotoImage> image, vexa::Context<PosApp>& cx);

// On the UI thread: downloads the share's photos one at a time in the background and files each
// result as it arrives, until the share is done or the till window is gone. Signing out does not
// stop it.
vexa::Task<void> photo_worker(vexa::WeakEntity<PosApp> weak, vexa::AsyncApp cx, PhotoShare share);

// ---- the photo cache folder, shared by the sign-in's prune and the photo jobs ----------------------

// How many prunes of the photo cache folder this run has made.
uint64_t photo_cache_prunes();
// The sign-in's prune: only the files of `keep` stay in the folder.
void prune_photo_cache_counted(std::span<const std::string> keep);
// Writes a photo to the disk cache, unless the folder was pruned since the photo was queued (when
// the count was `queued_at_prune`) and the latest prune did not keep it: that prune left only the
// newly signed-in restaurant's cover and logo, and a download of an earlier restaurant landing
// after it would leave a file of that restaurant behind.
void store_photo_unless_pruned(const std::string& address, std::span<const uint8_t> bytes, uint64_t queued_at_prune);

}  // namespace sorvane
