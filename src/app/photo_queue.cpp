// The photo queue: collection, shares, workers and filing.
#include "app/photo_queue.h"

#include <algorithm>
#include <mutex>

#include "app/request_runner.h"
#include "settings.h"

namespace sorvane {

// Takes only the cover and logo, in that order, skipping an absent path or one resolve_photo_url
// cannot resolve; it ignores the cache, and the worker uses this list only to decide which
// downloads are written to disk.
std::vector<std::string> restaurant_photo_urls(const Restaurant& restaurant, std::string_view server) {
  std::vector<std::string> addresses;
  for (const auto* path : {&restaurant.cover, &restaurant.logo}) {
    if (!*path) continue;
    if (auto address = resolve_photo_url(server, **path)) addresses.push_back(std::move(*address));
  }
  return addresses;
}

std::vector<std::string> collect_photo_urls(const Bootstrap& bootstrap, std::span<const Order> open_tickets,
                                            std::string_view server, PhotoCache& cache) {
  std::vector<std::string> addresses;
  // Every path goes through photo_url_to_fetch with the cache, in this order: cover, logo, user
  // avatar, each dish image, then each item image of the open tickets.
  auto take = [&](const std::optional<std::string>& path) {
    if (auto address = photo_url_to_fetch(server, cache, path)) addresses.push_back(std::move(*address));
  };
  take(bootstrap.restaurant.cover);
  take(bootstrap.restaurant.logo);
  take(bootstrap.user.avatar);
  for (const MenuItem& dish : bootstrap.items) take(dish.image);
  for (const Order& ticket : open_tickets) {
    for (const OrderItem& item : ticket.items) take(item.image);
  }
  return addresses;
}

std::vector<std::string> collect_worker_share(std::span<const std::string> addresses, size_t index, size_t count) {
  std::vector<std::string> share;
  if (count == 0) return share;
  // Round-robin: the worker at index takes every count-th address from index on; with 5 addresses
  // and 2 workers, worker 0 gets 0, 2 and 4, and worker 1 gets 1 and 3.
  for (size_t i = index; i < addresses.size(); i += count) share.push_back(addresses[i]);
  return share;
}

std::optional<PhotoImage> photo_job(const ApiSession& session, const std::string& address, bool store,
                                    uint64_t queued_at_prune) {
  // Runs on the background pool; every failure (a missing download, an undecodable image or any
  // exception) ends as nullopt, which on_photo turns into forgetting the address.
  try {
    auto download = session.fetch_photo(address);
    if (!download) return std::nullopt;
    std::optional<std::string_view> content_type;
    if (download->content_type) content_type = *download->content_type;
    auto image = decode_photo(std::move(download->bytes), content_type);
    if (!image) return std::nullopt;
    // The image is written to disk before it is returned, and only for restaurant addresses; the
    // prune count taken at queue time decides whether the write still happens.
    if (store) store_photo_unless_pruned(address, *image->bytes, queued_at_prune);
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

void on_photo(PosApp& app, const std::string& address, std::optional<PhotoImage> image, vexa::Context<PosApp>& cx) {
  if (image) {
    app.photos.insert(address, std::move(*image));
  } else {
    app.photos.forget(address);
  }
  cx.notify();
}

void PosApp::queue_photos(vexa::Context<PosApp>& cx) {
  if (!session || !bootstrap) return;
  std::vector<std::string> restaurant = restaurant_photo_urls(bootstrap->restaurant, session->server());
  std::vector<std::string> addresses = collect_photo_urls(*bootstrap, open_tickets, session->server(), photos);
  if (addresses.empty()) return;
  // Read once before any worker starts, so every share compares against the same prune count.
  const uint64_t queued_at_prune = photo_cache_prunes();
  // One worker per address up to max_photo_workers: 3 addresses with a limit of 4 start 3 workers
  // of one address each.
  const size_t workers = std::min(addresses.size(), max_photo_workers);
  for (size_t i = 0; i < workers; ++i) {
    PhotoShare share{collect_worker_share(addresses, i, workers), restaurant, session->clone(), queued_at_prune};
    // Counted before the spawn; the worker takes the count back after its last address, but not
    // when it stops because the window is gone.
    ++photo_queue.running_workers;
    cx.spawn([share = std::move(share)](vexa::WeakEntity<PosApp> weak, vexa::AsyncApp acx) mutable {
        return photo_worker(std::move(weak), std::move(acx), std::move(share));
      }).detach();
  }
}

namespace {

// Hands one download to the pool, outside the worker's co_await expression: g++ 12 may destroy
// the temporaries of a co_await expression twice.
vexa::Task<std::optional<PhotoImage>> spawn_photo_job(const vexa::BackgroundExecutor& pool, ApiSession session,
                                                      std::string address, bool store, uint64_t queued_at_prune) {
  return pool.spawn_with_priority(request_priority,
                                  [session = std::move(session), address = std::move(address), store, queued_at_prune] {
                                    return photo_job(session, address, store, queued_at_prune);
                                  });
}

}  // namespace

vexa::Task<void> photo_worker(vexa::WeakEntity<PosApp> weak, vexa::AsyncApp cx, PhotoShare share) {
  // Within a worker, addresses are fetched one after another, each awaited before the next, so one
  // call of queue_photos runs at most `workers` downloads at once.
  for (const std::string& address : share.addresses) {
    const bool store = std::ranges::find(share.restaurant_addresses, address) != share.restaurant_addresses.end();
    vexa::Task<std::optional<PhotoImage>> job =
        spawn_photo_job(cx.background_executor(), share.session, address, store, share.queued_at_prune);
    std::optional<PhotoImage> image = co_await std::move(job);
    // Filed whatever became of the session meanwhile: a photo that arrives after a sign-out is
    // there for the sign-in screen and the next sign-in.
    auto filed = weak.update(cx, [&](PosApp& self, vexa::Context<PosApp>& ucx) { on_photo(self, address, std::move(image), ucx); });
    if (!filed) co_return;  // the till window is gone
  }
  (void)weak.update(cx, [](PosApp& self, vexa::Context<PosApp>&) { --self.photo_queue.running_workers; });
}

// ---- the photo cache folder ---------------------------------------------------------------------------

namespace {

// Held around every change of the folder, so a prune and a photo's write never interleave.
struct PhotoCacheFolder {
  std::mutex mutex;
  // The number of prunes that have run; each store compares it with the count from when its queue
  // started.
  uint64_t prunes = 0;
  // Holds the keep list of the latest prune only; each prune replaces the earlier list.
  std::vector<std::string> kept_by_latest_prune;
};

PhotoCacheFolder& photo_cache_folder() {
  static PhotoCacheFolder folder;
  return folder;
}

}  // namespace

uint64_t photo_cache_prunes() {
  PhotoCacheFolder& folder = photo_cache_folder();
  std::lock_guard lock(folder.mutex);
  return folder.prunes;
}

void prune_photo_cache_counted(std::span<const std::string> keep) {
  PhotoCacheFolder& folder = photo_cache_folder();
  std::lock_guard lock(folder.mutex);
  // Pruning, counting and recording the keep list happen under one lock, so a store never sees the
  // new count together with the old list.
  prune_photo_cache(keep);
  ++folder.prunes;
  folder.kept_by_latest_prune.assign(keep.begin(), keep.end());
}

void store_photo_unless_pruned(const std::string& address, std::span<const uint8_t> bytes, uint64_t queued_at_prune) {
  PhotoCacheFolder& folder = photo_cache_folder();
  std::lock_guard lock(folder.mutex);
  // A write is dropped only when a prune ran after queuing and the latest prune did not keep the
  // address: queued at 2, a prune to 3 that keeps {A} lets A be stored and drops B.
  if (folder.prunes != queued_at_prune && std::ranges::find(folder.kept_by_latest_prune, address) == folder.kept_by_latest_prune.end()) {
    return;
  }
  store_photo(address, bytes);
}

}  // namespace sorvane
