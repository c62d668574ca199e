// The photo queue: collection, shares, workers and filing.
#include "app/photo_queue.h"

#include <algorithm>
#include <exception>

#include "app/request_runner.h"
#include "settings.h"

namespace sorvane {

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
  for (size_t i = index; i < addresses.size(); i += count) share.push_back(addresses[i]);
  return share;
}

std::optional<PhotoImage> photo_job(const ApiSession& session, const std::string& address, bool store,
                                    const SessionLife& life) {
  try {
    auto download = session.fetch_photo(address);
    if (!download) return std::nullopt;
    std::optional<std::string_view> content_type;
    if (download->content_type) content_type = *download->content_type;
    auto image = decode_photo(std::move(download->bytes), content_type);
    if (!image) return std::nullopt;
    if (store) {
      std::lock_guard lock(photo_cache_disk_mutex());
      if (!life.ended) store_photo(address, *image->bytes);
    }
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
  photo_queue.undelivered.insert(addresses.begin(), addresses.end());
  const size_t workers = std::min(addresses.size(), max_photo_workers);
  for (size_t i = 0; i < workers; ++i) {
    photo_queue.waiting.push_back(PhotoShare{collect_worker_share(addresses, i, workers), restaurant,
                                             session->clone(), session_life});
  }
  start_photo_workers(*this, cx);
}

namespace {

// Hands one download to the pool, outside the worker's co_await expression: g++ 12 may destroy
// the temporaries of a co_await expression twice.
vexa::Task<std::optional<PhotoImage>> spawn_photo_job(const vexa::BackgroundExecutor& pool, ApiSession session,
                                                      std::string address, bool store,
                                                      std::shared_ptr<SessionLife> life) {
  return pool.spawn_with_priority(request_priority, [session = std::move(session), address = std::move(address), store,
                                                     life = std::move(life)] {
    return photo_job(session, address, store, *life);
  });
}

}  // namespace

void start_photo_workers(PosApp& app, vexa::Context<PosApp>& cx) {
  PhotoQueueState& queue = app.photo_queue;
  while (queue.running_workers < max_photo_workers && !queue.waiting.empty()) {
    PhotoShare share = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    ++queue.running_workers;
    cx.spawn([share = std::move(share)](vexa::WeakEntity<PosApp> weak, vexa::AsyncApp acx) mutable -> vexa::Task<void> {
        // Ending the session stops the worker after the download in flight.
        for (const std::string& address : share.addresses) {
          if (share.life->ended) break;
          const bool store = std::ranges::find(share.restaurant_addresses, address) != share.restaurant_addresses.end();
          vexa::Task<std::optional<PhotoImage>> job =
              spawn_photo_job(acx.background_executor(), share.session, address, store, share.life);
          std::optional<PhotoImage> image = co_await std::move(job);
          auto filed = weak.update(acx, [&](PosApp& self, vexa::Context<PosApp>& ucx) {
            // A photo of an ended session is still filed in memory (the sign-in screen shows the
            // cover and logo); only its disk write was held back, as the next sign-in prunes.
            if (!share.life->ended) self.photo_queue.undelivered.erase(address);
            on_photo(self, address, std::move(image), ucx);
          });
          if (!filed) co_return;  // the till window is gone
        }
        (void)weak.update(acx, [](PosApp& self, vexa::Context<PosApp>& ucx) {
          --self.photo_queue.running_workers;
          start_photo_workers(self, ucx);
        });
      }).detach();
  }
}

std::mutex& photo_cache_disk_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace sorvane
