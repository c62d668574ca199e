// The photo queue: collection order, shares, four workers per collection, what goes to disk, and
// photos that arrive after a sign-out or after the next sign-in's prune.
#include <gtest/gtest.h>

#include <set>

#include "app/photo_queue.h"
#include "app/session_actions.h"
#include "app_fixture.h"
#include "settings.h"

namespace sorvane {
namespace {

using testing::AppTest;

// Builds the smallest MenuItem the photo code needs: an id, the name "Dish <id>", availability and
// an optional image path.
MenuItem dish(uint64_t id, std::optional<std::string> image, bool available = true) {
  MenuItem item;
  item.id = id;
  item.name = "Dish " + std::to_string(id);
  item.is_available = available;
  item.image = std::move(image);
  return item;
}

TEST(PhotoCollection, OrderSkipsAndQueries) {
  Bootstrap bootstrap;
  bootstrap.restaurant.cover = "/p/cover.jpg";
  bootstrap.restaurant.logo = " ";
  bootstrap.user.avatar = "/p/me.png";
  // Dish 3 is unavailable and shares its photo with dish 4, dish 5 has no photo, and dish 7 adds a
  // query to dish 6's path.
  bootstrap.items = {dish(1, "/p/a.jpg?v=2"), dish(2, "/p/a.jpg"), dish(3, "/p/b.jpg", false), dish(4, "/p/b.jpg"),
                     dish(5, std::nullopt), dish(6, "/p/c.jpg"), dish(7, "/p/c.jpg?v=1")};
  Order ticket;
  ticket.items = {OrderItem{.image = "/p/cover.jpg"}, OrderItem{.image = "/p/t.jpg"}};
  std::vector<Order> tickets{ticket};
  PhotoCache cache;
  cache.insert("http://s/p/me.png", PhotoImage{});  // already loaded
  // The expected list fixes the order: the cover first, then dish photos in item order, then
  // ticket photos. The blank logo, the dish without a photo, the avatar already in the cache and
  // the ticket's repeat of the cover add nothing, and "/p/b.jpg" appears once. Relative paths are
  // joined to the origin.
  auto addresses = collect_photo_urls(bootstrap, tickets, "http://s", cache);
  EXPECT_EQ(addresses, (std::vector<std::string>{"http://s/p/cover.jpg", "http://s/p/a.jpg?v=2", "http://s/p/b.jpg",
                                                 "http://s/p/c.jpg", "http://s/p/c.jpg?v=1", "http://s/p/t.jpg"}));
  // Every returned address is marked requested, which is why a second collection over the same
  // data returns nothing.
  for (const auto& a : addresses) EXPECT_TRUE(cache.requested.contains(a)) << a;
  EXPECT_TRUE(collect_photo_urls(bootstrap, tickets, "http://s", cache).empty()) << "asked once per run";
  // Only the restaurant's own cover and logo are considered here, and the blank logo drops out.
  EXPECT_EQ(restaurant_photo_urls(bootstrap.restaurant, "http://s"), (std::vector<std::string>{"http://s/p/cover.jpg"}));
}

TEST(PhotoCollection, SharesAreDealtRoundRobin) {
  const std::vector<std::string> five{"a", "b", "c", "d", "e"};
  // Entry i goes to worker i mod the worker count: with five entries and four workers, worker 0
  // gets index 0 and index 4.
  EXPECT_EQ(collect_worker_share(five, 0, 4), (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(collect_worker_share(five, 1, 4), (std::vector<std::string>{"b"}));
  EXPECT_EQ(collect_worker_share(five, 3, 4), (std::vector<std::string>{"d"}));
  const std::vector<std::string> three{"a", "b", "c"};
  EXPECT_EQ(collect_worker_share(three, 2, 3), (std::vector<std::string>{"c"}));
}

class PhotoQueueTest : public AppTest {
 protected:
  void SetUp() override {
    serve_demo();
    open_till();
  }
  size_t photo_requests() {
    size_t n = 0;
    // Adding a bool counts each request whose target is under /photos/.
    for (const auto& r : server_.requests()) n += r.target.starts_with("/photos/");
    return n;
  }
  std::set<std::string> files_on_disk() {
    std::set<std::string> files;
    // With no photos folder yet, there are no files rather than an error.
    if (!std::filesystem::exists(photos_folder())) return files;
    for (const auto& entry : std::filesystem::directory_iterator(photos_folder())) files.insert(entry.path().filename().string());
    return files;
  }
  bool requested_photo(std::string_view path) {
    for (const auto& r : server_.requests()) {
      if (r.target == path) return true;
    }
    return false;
  }
  void refresh() {
    act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_refresh(p, cx); });
    run();
  }
};

TEST_F(PhotoQueueTest, SignInFetchesEveryPhotoOnceAndARefreshFetchesNothing) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const PosApp& p = pos();
  const std::string origin = server_.origin();
  // Cover, logo, avatar and one photo per dish address (tickets reuse dish photos).
  std::set<std::string> expected{origin + "/photos/cover.jpg", origin + "/photos/logo.svg", origin + "/photos/avatar.png"};
  for (const MenuItem& item : p.bootstrap->items) {
    // Dish photos are expected through resolve_photo_url, the same joining the app uses.
    if (item.image) expected.insert(*resolve_photo_url(origin, *item.image));
  }
  std::set<std::string> loaded;
  for (const auto& [address, image] : p.photos.images) loaded.insert(address);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(photo_requests(), expected.size());
  EXPECT_EQ(p.photo_queue.running_workers, 0u);
  // Only the restaurant's cover and logo are written to disk; the avatar and dish photos live in
  // memory only.
  EXPECT_EQ(files_on_disk(), (std::set<std::string>{photo_file_name(origin + "/photos/cover.jpg"),
                                                    photo_file_name(origin + "/photos/logo.svg")}));
  server_.reset();
  // After the reset, every address is already cached or requested, so the refresh downloads
  // nothing.
  refresh();
  EXPECT_EQ(photo_requests(), 0u);
}

TEST_F(PhotoQueueTest, AFailedPhotoIsAskedForAgainAtTheNextCollection) {
  server_.script("GET", "/photos/cover.jpg", fake::Reply{.status = 404, .body = ""});
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string cover = server_.origin() + "/photos/cover.jpg";
  EXPECT_FALSE(pos().photos.get(cover));
  // A failed download is taken back out of requested, so the next collection asks for it again. It
  // raises no toast and writes no file.
  EXPECT_FALSE(pos().photos.requested.contains(cover));
  EXPECT_EQ(pos().toast, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(photos_folder() / photo_file_name(cover)));
  server_.reset();
  refresh();
  // The refresh fetches exactly the one photo that failed and writes it, since it is the cover.
  EXPECT_EQ(photo_requests(), 1u);
  EXPECT_TRUE(pos().photos.get(cover));
  EXPECT_TRUE(std::filesystem::exists(photos_folder() / photo_file_name(cover)));
}

TEST_F(PhotoQueueTest, EachCollectionStartsItsOwnWorkers) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // Each call replaces the menu with six new dishes and queues their photos, which starts one
  // collection.
  auto queue_dishes = [&](int first) {
    act([&](PosApp& p, vexa::Context<PosApp>& cx) {
      p.bootstrap->items.clear();
      for (int i = first; i < first + 6; ++i) p.bootstrap->items.push_back(dish(900 + i, "/photos/extra-" + std::to_string(i) + ".png"));
      p.menu_changed();
      p.queue_photos(cx);
    });
  };
  queue_dishes(0);
  // Six photos still get four workers, so the count is the worker limit, not the photo count.
  EXPECT_EQ(pos().photo_queue.running_workers, 4u);
  // The first collection's workers start their downloads; a second collection does not wait for them.
  for (int i = 0; i < 4; ++i) test_.dispatcher().tick();
  queue_dishes(6);
  EXPECT_EQ(pos().photo_queue.running_workers, 8u);
  run();
  EXPECT_EQ(pos().photo_queue.running_workers, 0u);
  // Both collections together must have loaded all twelve photos, indices 0 to 11.
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(pos().photos.get(server_.origin() + "/photos/extra-" + std::to_string(i) + ".png")) << i;
  }
}

TEST_F(PhotoQueueTest, SigningOutStopsNoDownload) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string origin = server_.origin();
  const std::string cover = origin + "/photos/cover.jpg";
  const std::string logo = origin + "/photos/logo.svg";
  std::set<std::string> expected{cover, logo, origin + "/photos/avatar.png"};
  for (const MenuItem& item : pos().bootstrap->items) {
    if (item.image) expected.insert(*resolve_photo_url(origin, *item.image));
  }
  // Removing the files left by the sign-in means the disk check below sees only what this
  // collection writes.
  for (const auto& file : files_on_disk()) std::filesystem::remove(photos_folder() / file);
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    // Emptying the cache makes the collection queue every photo again.
    p.photos = PhotoCache{};
    p.queue_photos(cx);
  });
  // Each of the four workers starts its first download (cover, logo, avatar, first dish) ...
  for (int i = 0; i < 4; ++i) test_.dispatcher().tick();
  // ... and staff sign out before any of them has come back.
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
  run();
  std::set<std::string> loaded;
  for (const auto& [address, image] : pos().photos.images) loaded.insert(address);
  EXPECT_EQ(loaded, expected) << "every share is downloaded and filed after the sign-out";
  EXPECT_GT(loaded.size(), 4u);
  EXPECT_EQ(pos().photo_queue.running_workers, 0u);
  EXPECT_EQ(files_on_disk(), (std::set<std::string>{photo_file_name(cover), photo_file_name(logo)}))
      << "the cover and logo arriving after the sign-out are written for the next start";

  server_.reset();
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(photo_requests(), 0u) << "every photo was filed: none is fetched again";
}

TEST_F(PhotoQueueTest, APhotoOfTheLastRestaurantLandingAfterTheNextPruneIsNotWritten) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // Clearing the disk lets the final check show which of the late arrivals were written.
  for (const auto& file : files_on_disk()) std::filesystem::remove(photos_folder() / file);
  const std::string origin = server_.origin();
  const std::string old_cover = origin + "/photos/old-cover.jpg";
  const std::string cover = origin + "/photos/cover.jpg";
  const std::string logo = origin + "/photos/logo.svg";
  // The restaurant had another cover when its photos were queued ...
  act([](PosApp& p, vexa::Context<PosApp>& cx) {
    p.photos = PhotoCache{};
    // The stale cover is queued alongside the logo; the sign-in below serves the bootstrap's own
    // cover again.
    p.bootstrap->restaurant.cover = "/photos/old-cover.jpg";
    p.queue_photos(cx);
  });
  // ... and the next sign-in, whose prune keeps the new cover and the logo, runs before any of them lands.
  act([](PosApp& p, vexa::Context<PosApp>& cx) { rail_sign_out(p, cx); });
  fill_sign_in(origin);
  act([](PosApp& p, vexa::Context<PosApp>& cx) { p.submit_sign_in(cx); });
  run();
  ASSERT_TRUE(pos().bootstrap);
  EXPECT_TRUE(pos().photos.get(old_cover)) << "filed in memory all the same";
  EXPECT_TRUE(pos().photos.get(cover));
  EXPECT_EQ(files_on_disk(), (std::set<std::string>{photo_file_name(cover), photo_file_name(logo)}))
      << "the old cover stays off the disk; the logo, which the prune kept, is written";
}

TEST_F(PhotoQueueTest, APhotoJobWritesTheRestaurantsPhotosUnlessAPruneSinceLeftThemOut) {
  const std::string cover = server_.origin() + "/photos/cover.jpg";
  // The session points at the fake server, so each job really downloads the cover.
  ApiSession session(server_.origin());
  struct Case {
    const char* what;
    bool store;
    std::optional<std::vector<std::string>> pruned_since;  // the keep list of a prune after queueing
    bool written;
  };
  const Case cases[] = {
      {"a dish photo", false, std::nullopt, false},
      {"no prune since", true, std::nullopt, true},
      {"a prune since that kept it", true, std::vector<std::string>{cover}, true},
      {"a prune since that left it out", true, std::vector<std::string>{}, false},
  };
  for (const Case& c : cases) {
    // Wiping the folder for each row means load_cached_photo shows only what that row's job wrote.
    std::filesystem::remove_all(photos_folder());
    // Taking the prune count before the optional prune makes that prune one that happened after
    // queueing.
    const uint64_t queued_at = photo_cache_prunes();
    if (c.pruned_since) prune_photo_cache_counted(*c.pruned_since);
    // The job reports a successful download in every row; store and the prunes since queued_at
    // decide only whether it is written to disk.
    EXPECT_TRUE(photo_job(session, cover, c.store, queued_at)) << c.what;
    EXPECT_EQ(load_cached_photo(cover).has_value(), c.written) << c.what;
  }
  // A photo the server lacks and an address on port 9 of the loopback host both make the job
  // return false.
  EXPECT_FALSE(photo_job(session, server_.origin() + "/photos/missing.xyz", true, photo_cache_prunes()));
  EXPECT_FALSE(photo_job(session, "http://127.0.0.1:9/x.png", true, photo_cache_prunes()));
}

}  // namespace
}  // namespace sorvane
