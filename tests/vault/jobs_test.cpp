// The registry, queue, hold and marker with download tasks whose transfer the
// test drives, and the commands start, list, cancel and remove on real files.
// Time is a manual clock: the 500 ms and 50 ms polls move only when told.
#include "vault/support.hpp"

#include "runtime/loopback.hpp"

using namespace app_lib::vault;
using namespace nk::test;

namespace {

// A transfer that reports when it starts and then waits for the test: each
// release ends it as done with the given byte count, or as cancelled when the
// job's flag is set by then.
class DrivenTransfer {
public:
  // The returned callable holds a pointer to this object, so the object must outlive each task
  // that runs the transfer.
  Transfer make() {
    return [this](Vault& v, DownloadHandles& h) -> boost::asio::awaitable<TransferOutcome> {
      auto gate = gate_of(h.id);
      {
        // The lock ends with this block, before the first co_await. Held across a suspension it
        // would block started() and release() in the test, and the coroutine might resume on
        // another thread than the one that locked it.
        std::lock_guard lock(mu_);
        started_.push_back(h.id + " " + h.spec.url);
      }
      // The start is recorded before the hold is waited out, so a paused download already appears
      // in started().
      if (hold_aware_) {
        const bool go_on = co_await wait_out_hold(v, h);
        if (!go_on) co_return TransferOutcome{TransferOutcome::Kind::Cancelled, {}, {}};
      }
      co_await gate->wait();
      // The flag is looked at only after the gate opens. A cancelled job therefore stays
      // registered until the test releases it, which is how the tests keep an old job in the state
      // of stopping.
      if (h.job.cancel->load()) co_return TransferOutcome{TransferOutcome::Kind::Cancelled, {}, {}};
      // This count is what the done event must carry as its bytes.
      h.job.bytes->store(1234);
      co_return TransferOutcome{TransferOutcome::Kind::Done, {}, {}};
    };
  }
  // The release may come before the transfer has begun: gate_of then makes the gate, and the
  // transfer finds the same one under its id.
  void release(const std::string& id) { gate_of(id)->notify(); }
  std::vector<std::string> started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // It is read without the lock, so set it before the first start.
  bool hold_aware_ = false;

private:
  // Test and transfer may ask for a gate in either order and from different threads, so the lookup
  // and the creation happen under one lock. The shared pointer keeps the gate alive for a transfer
  // that is still waiting on it.
  std::shared_ptr<nk::rt::loopback::Notify> gate_of(const std::string& id) {
    std::lock_guard lock(mu_);
    auto& g = gates_[id];
    if (!g) g = std::make_shared<nk::rt::loopback::Notify>();
    return g;
  }
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<nk::rt::loopback::Notify>> gates_;
  std::vector<std::string> started_;
};

class Jobs : public VaultTest {
protected:
  // The clock, emitter and transfer must be in place before the first start, since the tasks
  // started later use all three.
  void SetUp() override {
    rt.set_clock(clock);
    vault->set_emitter(events.emitter());
    vault->set_transfer(driven.make());
  }
  void TearDown() override {
    // No task may outlive the vault it works for.
    for (const auto& [id, _] : registered()) driven.release(id);
    // The releases above reach running and queued jobs alike. Each round then moves time by a full
    // 500 ms poll, so that a queued task can see that the one ahead has left, until the registry
    // is empty.
    EXPECT_TRUE(eventually([&] {
      clock->advance(500ms);
      return registered().empty();
    }));
  }

  // Returns the error text, or an empty string when the start was accepted. It blocks until
  // vault_start has finished, so it does not suit a start that has to wait for the manual clock.
  std::string start(const std::string& id, const std::string& url = "http://h/a.mkv") {
    StartSpec spec;
    spec.id = id;
    spec.url = url;
    return failure_of(rt, vault_start(*vault, data(), spec));
  }
  // Copies the ids and tickets under the registry's lock, so the tests can compare them while
  // tasks come and go.
  std::map<std::string, std::uint64_t> registered() {
    std::map<std::string, std::uint64_t> out;
    std::lock_guard lock(vault->jobs_mu);
    for (const auto& [id, job] : vault->jobs) out[id] = job.ticket;
    return out;
  }
  bool has_event(const std::string& id, const std::string& what) {
    auto s = events.states(id);
    return std::find(s.begin(), s.end(), what) != s.end();
  }
  // Moves time on until the condition holds (the tasks poll every 500 ms).
  bool after_polls(const std::function<bool()>& cond) {
    // The condition is tested before the clock moves, so one that already holds costs no time.
    // Steps of 100 ms mean that five rounds make up one 500 ms poll.
    return eventually([&] {
      if (cond()) return true;
      clock->advance(100ms);
      return false;
    });
  }
  bool marker() { return fs::exists(dir() / "downloading"); }

  std::shared_ptr<nk::rt::ManualClock> clock = std::make_shared<nk::rt::ManualClock>();
  // As a member of the derived fixture this is destroyed before the vault in the base, so TearDown
  // has to drain the tasks first.
  DrivenTransfer driven;
};

TEST_F(Jobs, OneTitleDownloadsAtATimeInTheOrderOfItsStart) {
  ASSERT_EQ(start("A"), "");
  ASSERT_EQ(start("B"), "");
  ASSERT_EQ(start("C"), "");
  EXPECT_EQ(registered(), (std::map<std::string, std::uint64_t>{{"A", 0}, {"B", 1}, {"C", 2}}));
  EXPECT_TRUE(marker());
  ASSERT_TRUE(after_polls([&] { return has_event("B", "queued") && has_event("C", "queued"); }));
  // B and C have reported "queued" by now, so a count of one shows that they are waiting and have
  // not begun their transfers.
  ASSERT_TRUE(eventually([&] { return driven.started().size() == 1; }));
  EXPECT_EQ(driven.started()[0], "A http://h/a.mkv");

  driven.release("A");
  // C was queued as well, but B has the lower ticket and must be the one that follows A.
  ASSERT_TRUE(after_polls([&] { return driven.started().size() == 2; }));
  EXPECT_EQ(driven.started()[1].substr(0, 1), "B");
  EXPECT_EQ(events.states("A"), (std::vector<std::string>{"downloading", "nk:vault-done"}));
  // B and C are not yet released here, so a done event can only be A's.
  for (const auto& [name, payload] : events.all()) {
    if (name == "nk:vault-done") {
      EXPECT_EQ(payload, (nlohmann::json{{"id", "A"}, {"bytes", 1234}}));
    }
  }
  EXPECT_EQ(events.states("B"), (std::vector<std::string>{"queued", "downloading"})) << "queued is told once";

  driven.release("B");
  ASSERT_TRUE(after_polls([&] { return driven.started().size() == 3; }));
  driven.release("C");
  ASSERT_TRUE(after_polls([&] { return registered().empty(); }));
  EXPECT_FALSE(marker()) << "the last task to leave removes the marker";

  ASSERT_EQ(start("D"), "");
  EXPECT_EQ(registered().at("D"), 3u) << "tickets never start again";
}

TEST_F(Jobs, ASecondStartOfARunningDownloadIsTheSameRequest) {
  ASSERT_EQ(start("A", "http://h/first.mkv"), "");
  ASSERT_TRUE(eventually([&] { return driven.started().size() == 1; }));
  // The second start reports success but its URL is dropped: the registry keeps one job, and the
  // list of starts at the end shows the first URL only.
  ASSERT_EQ(start("A", "http://h/second.mkv"), "");
  EXPECT_EQ(registered().size(), 1u);
  driven.release("A");
  ASSERT_TRUE(after_polls([&] { return registered().empty(); }));
  EXPECT_EQ(driven.started(), (std::vector<std::string>{"A http://h/first.mkv"}));
}

TEST_F(Jobs, AStartAfterACancelWaitsForTheOldJobOrSaysItCouldNot) {
  ASSERT_EQ(start("A"), "");
  ASSERT_TRUE(eventually([&] { return driven.started().size() == 1; }));
  // The cancel does not end the job at once. The driven transfer is still at its gate, so "A"
  // stays registered and the next start meets a job that is stopping.
  cancel_vault_job(*vault, "A");

  // The old task leaves while the new start waits: the new job follows it.
  StartSpec spec;
  spec.id = "A";
  spec.url = "http://h/again.mkv";
  // The start is spawned with a future because it waits on the manual clock, and this thread is
  // the one that has to move it. Calling start() here would block for good.
  auto again = boost::asio::co_spawn(rt.io(), vault_start(*vault, data(), spec), boost::asio::use_future);
  // Waiting for a sleeper makes sure that the new start has met the old job before that job is let
  // go. The driven transfer does not count here, since it waits on its gate and not on the clock.
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() > 0; }));
  driven.release("A");
  ASSERT_TRUE(eventually([&] {
    clock->advance(50ms);
    return again.wait_for(0ms) == std::future_status::ready;
  }));
  EXPECT_EQ(again.get(), nullptr);
  // Ticket 1 instead of 0 shows that this is a new job and not the old one kept on.
  EXPECT_EQ(registered(), (std::map<std::string, std::uint64_t>{{"A", 1}}));
  EXPECT_TRUE(has_event("A", "stopped"));

  // An old task that does not leave within the 2 s: the start says so, and
  // nothing new is registered behind its back.
  ASSERT_TRUE(after_polls([&] { return driven.started().size() == 2; }));
  // This time the gate stays shut, so the cancelled job cannot leave. TearDown releases it at the
  // end.
  cancel_vault_job(*vault, "A");
  auto stuck = boost::asio::co_spawn(rt.io(), vault_start(*vault, data(), spec), boost::asio::use_future);
  // Forty steps of 50 ms make up the 2 s limit.
  for (int i = 0; i < 40 && stuck.wait_for(0ms) != std::future_status::ready; ++i) {
    // Each step waits until the start is asleep again or has finished. Moving the clock between
    // two sleeps would not count towards the next one, and the forty steps would then fall short
    // of the limit.
    ASSERT_TRUE(eventually([&] { return clock->pending_waits() > 0 || stuck.wait_for(0ms) == std::future_status::ready; }));
    clock->advance(50ms);
  }
  ASSERT_EQ(stuck.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(failure_of_call([&] { stuck.get(); }),
            "the earlier download of this title is still stopping; try again in a moment");
  // The ticket is still 1, so the job in the registry is the stopping one and the refused start
  // used up no place.
  EXPECT_EQ(registered(), (std::map<std::string, std::uint64_t>{{"A", 1}}));
}

TEST_F(Jobs, TheHoldPausesARunningDownloadUntilItsDeadline) {
  driven.hold_aware_ = true;
  // The time is read before the hold is set. The clock is manual and does not move between the two
  // lines, so the deadline can be compared exactly.
  const auto now = vault->now_ms();
  vault_hold(*vault, 20);
  EXPECT_EQ(vault->hold_deadline.load(), now + 20'000);
  ASSERT_EQ(start("A"), "");
  ASSERT_TRUE(after_polls([&] { return has_event("A", "paused"); }));
  EXPECT_EQ(driven.started().size(), 1u);
  // The 19 s leave the deadline ahead only while the wait for "paused" has used less than one
  // second of the manual clock. The job must still be paused here, and the small steps below then
  // carry it over the deadline.
  clock->advance(19s);
  EXPECT_EQ(events.states("A"), (std::vector<std::string>{"downloading", "paused"}));
  ASSERT_TRUE(after_polls([&] { return events.states("A").size() == 3; }));
  EXPECT_EQ(events.states("A").back(), "downloading");
  driven.release("A");
}

TEST_F(Jobs, HoldsAreStoredOrRaisedButNeverRaisedBackwards) {
  const std::uint64_t now = vault->now_ms();
  // The steps build on one another: each begins with the deadline the one before it left, so their
  // order matters. A plain hold replaces the deadline even with an earlier one, while a raise
  // keeps the later of the two. The clock stands still, so "now" is the same throughout; 100,000 s
  // is cut to 14,400 s.
  struct Step {
    const char* what;
    bool raise;
    std::uint64_t seconds;
    std::uint64_t expected;
  } steps[] = {
      {"20 s", false, 20, now + 20'000},
      {"capped at four hours", false, 100'000, now + 14'400'000},
      {"a shorter hold shortens", false, 20, now + 20'000},
      {"0 clears", false, 0, 0},
      {"raise from nothing", true, 60, now + 60'000},
      {"raise with 0 changes nothing", true, 0, now + 60'000},
      {"hold two hours", false, 7200, now + 7'200'000},
      {"raise below it changes nothing", true, 60, now + 7'200'000},
  };
  for (const auto& s : steps) {
    if (s.raise) raise_vault_hold(*vault, s.seconds);
    else vault_hold(*vault, s.seconds);
    EXPECT_EQ(vault->hold_deadline.load(), s.expected) << s.what;
  }
}

TEST(VaultFreeSpace, FailsOnlyWhenKnownAndShort) {
  // An unknown amount of free space does not stop a download, and neither does exactly the amount
  // needed; 9 against 10 is the first case that fails.
  EXPECT_EQ(check_vault_free_space(std::nullopt, 10), std::nullopt);
  EXPECT_EQ(check_vault_free_space(10, 10), std::nullopt);
  EXPECT_EQ(check_vault_free_space(9, 10), "DISK_FULL");
}

TEST_F(Jobs, IdsOutsideTheRuleTouchNothing) {
  // 64 characters is the longest id accepted; the loop below begins with 65, the first length
  // refused.
  EXPECT_EQ(start(std::string(64, 'a') + ""), "");
  driven.release(std::string(64, 'a'));
  // Its end still writes the folder (the marker); it is emptied once the task is gone.
  ASSERT_TRUE(after_polls([&] { return registered().empty(); }));
  // The folder is removed so that its absence at the end proves that the refused calls did not
  // create it.
  fs::remove_all(data());
  // An id becomes part of a file name, so "a/b" and ".." could otherwise lead out of the folder.
  // The accented letter is two bytes in UTF-8, neither of them an ASCII letter.
  for (const std::string& id : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a/b"),
                               std::string("a b"), std::string("caf\xc3\xa9"), std::string("..")}) {
    EXPECT_EQ(start(id), "invalid download id") << id;
    EXPECT_EQ(failure_of(rt, vault_remove(*vault, data(), id)), "invalid download id") << id;
    // A cancel has no error to return, so a bad id must simply be ignored.
    cancel_vault_job(*vault, id);
  }
  EXPECT_FALSE(fs::exists(data())) << "not even the folder is made";
}

TEST_F(Jobs, ListingReportsContainersFromTheirHeadersAndTheRegistry) {
  // Listing an empty vault has a side effect: it creates the folder, which the files written below
  // need.
  EXPECT_TRUE(list_vault(*vault, data()).entries.empty());
  EXPECT_TRUE(fs::is_directory(dir()));
  const Key32 key = device_key();

  write_container(dir() / "done.pelu", key, std::string(5'000'000, 'x'));
  {
    // This container is left unfinished: two whole chunks and a tail of 100 bytes, which takes 116
    // bytes once sealed. The writer goes out of scope before the file is measured and listed.
    ContainerWriter w = new_vault_container(VaultFile::open_update(dir() / "part.pelu"), key);
    w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, pattern(2 * kChunkPlain + 100));
    seal_last_vault_chunk(w.file, w.content_key, w.next_index, w.pending);
  }
  ASSERT_EQ(fs::file_size(dir() / "part.pelu"), 84 + 2 * kChunkSealed + 116);
  // This one is sealed with a key other than the device's, so its header cannot be opened and the
  // listing can give only the size of the file.
  write_container(dir() / "foreign.pelu", key_of(1), "sealed elsewhere");
  // A side file is kept or deleted by whether a container with the same id exists: "part" has one,
  // "orphan" has none. A name with another ending, like notes.txt, is left alone.
  spit(dir() / "part.idx", "x");
  spit(dir() / "orphan.idx", "x");
  spit(dir() / "orphan.src", "x");
  spit(dir() / "notes.txt", "x");

  auto by_id = [&] {
    std::map<std::string, nlohmann::json> out;
    for (const auto& e : list_vault(*vault, data()).entries) out[e.id] = to_json(e);
    return out;
  };
  auto listed = by_id();
  EXPECT_EQ(listed.size(), 3u);
  // The pages get the entries as text with their keys in this order.
  EXPECT_NE(vault_list_text(list_vault(*vault, data()).entries)
                .find(R"({"id":"done","bytes":5000000,"total":5000000,"complete":true,"active":false})"),
            std::string::npos);
  // nlohmann::json keeps its object keys sorted, so these comparisons cannot see the order of the
  // keys. That is why the text above is searched as a string.
  EXPECT_EQ(listed["done"], (nlohmann::json{{"id", "done"}, {"bytes", 5'000'000}, {"total", 5'000'000},
                                            {"complete", true}, {"active", false}}));
  // The bytes are those of whole chunks, 2 × 1,048,576 = 2,097,152; the 100-byte tail is not
  // counted. The total is 0 because none was recorded for the unfinished container.
  EXPECT_EQ(listed["part"], (nlohmann::json{{"id", "part"}, {"bytes", 2'097'152}, {"total", 0},
                                            {"complete", false}, {"active", false}}));
  EXPECT_EQ(listed["foreign"], (nlohmann::json{{"id", "foreign"}, {"bytes", fs::file_size(dir() / "foreign.pelu")},
                                               {"total", 0}, {"complete", false}, {"active", false}, {"unreadable", true}}));
  EXPECT_TRUE(fs::exists(dir() / "foreign.pelu")) << "a header that does not open is listed as such, not deleted";
  EXPECT_FALSE(fs::exists(dir() / "orphan.idx"));
  EXPECT_FALSE(fs::exists(dir() / "orphan.src"));
  EXPECT_TRUE(fs::exists(dir() / "part.idx"));
  EXPECT_TRUE(fs::exists(dir() / "notes.txt"));

  // A registered job's live counters; completeness still from the header.
  ASSERT_EQ(start("part"), "");
  {
    // The registry is shared with the running task, so it is locked here. Both numbers differ from
    // what the file would give, 2,097,152 and 0, which shows that the listing takes them from the
    // job.
    std::lock_guard lock(vault->jobs_mu);
    vault->jobs["part"].bytes->store(3'000'000);
    vault->jobs["part"].total->store(9'000'000);
  }
  // The marker is deleted by hand while the job runs, so only the listing can have put it back.
  fs::remove(dir() / "downloading");
  listed = by_id();
  EXPECT_EQ(listed["part"], (nlohmann::json{{"id", "part"}, {"bytes", 3'000'000}, {"total", 9'000'000},
                                            {"complete", false}, {"active", true}}));
  EXPECT_TRUE(marker()) << "a listing puts the marker back while a job runs";
  driven.release("part");
  ASSERT_TRUE(after_polls([&] { return registered().empty(); }));
  // The opposite case: a marker left behind with no job registered must go at the next listing.
  spit(dir() / "downloading", "");
  list_vault(*vault, data());
  EXPECT_FALSE(marker());
}

// A key that cannot be loaded hides nothing: its error is the listing's, the
// titles are listed as unreadable, and each can be removed. A locked store
// says so instead of calling the key gone.
TEST_F(Jobs, WithoutItsKeyTheListingShowsTheTitlesAsUnreadable) {
  const Key32 key = device_key();
  write_container(dir() / "film.pelu", key, "title");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error;
  } cases[] = {
      {"the key gone from the store", [&] { store->entries.clear(); }, "the download key is gone from the password store"},
      {"a locked store", [&] { store->lock_entries = true; },
       "the password store is locked: unlock it to open the downloads"},
  };
  for (const auto& c : cases) {
    // A new Vault has to get the key from the store itself, after the case has changed the store.
    // It lacks the emitter and the driven transfer from SetUp, so no download may be started on
    // it.
    vault = std::make_unique<Vault>(rt, store);
    c.arrange();
    const VaultListing listing = list_vault(*vault, data());
    EXPECT_EQ(listing.key_error.value_or(""), c.error) << c.what;
    ASSERT_EQ(listing.entries.size(), 1u) << c.what;
    EXPECT_TRUE(listing.entries[0].unreadable) << c.what;
    EXPECT_EQ(listing.entries[0].id, "film");
    // The store is put back as it was, with the 32 key bytes under the service name and the
    // folder's path, so that the next case fails for its own reason alone.
    store->lock_entries = false;
    store->entries.clear();
    store->entries[{std::string(kKeyService), dir().string()}] = std::string(reinterpret_cast<const char*>(key.data()), 32);
  }
  vault = std::make_unique<Vault>(rt, store);
  // The key is gone before the removal, which must still succeed: deleting a title takes its id
  // and not its contents.
  store->entries.clear();
  EXPECT_EQ(failure_of(rt, vault_remove(*vault, data(), "film")), "");
  EXPECT_FALSE(fs::exists(dir() / "film.pelu"));
  EXPECT_TRUE(list_vault(*vault, data()).entries.empty());
}

TEST_F(Jobs, RemoveStopsTheDownloadAndDeletesItsFiles) {
  const Key32 key = device_key();
  // Removing an id that has no files and no job counts as success.
  EXPECT_EQ(failure_of(rt, vault_remove(*vault, data(), "none")), "");

  // Side files without a container are deleted too, so the removal must not stop when it finds no
  // .pelu file.
  spit(dir() / "sides.idx", "x");
  spit(dir() / "sides.src", "x");
  EXPECT_EQ(failure_of(rt, vault_remove(*vault, data(), "sides")), "");
  EXPECT_FALSE(fs::exists(dir() / "sides.idx"));
  EXPECT_FALSE(fs::exists(dir() / "sides.src"));

  write_container(dir() / "m.pelu", key, "title");
  spit(dir() / "m.src", "stamp");
  ASSERT_EQ(start("m"), "");
  ASSERT_TRUE(eventually([&] { return driven.started().size() == 1; }));
  // The removal waits on the manual clock for the running task to leave, so it is spawned and this
  // thread stays free to release the task and move time.
  auto removing = boost::asio::co_spawn(rt.io(), vault_remove(*vault, data(), "m"), boost::asio::use_future);
  // The release comes only once the removal is waiting, so the test covers a removal that meets a
  // running download.
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() > 0; }));
  driven.release("m");
  ASSERT_TRUE(eventually([&] {
    clock->advance(50ms);
    return removing.wait_for(0ms) == std::future_status::ready;
  }));
  EXPECT_EQ(removing.get(), nullptr);
  // The transfer was let go after the removal had set its cancel flag, so it ends as stopped and
  // not as done.
  EXPECT_TRUE(has_event("m", "stopped"));
  EXPECT_FALSE(fs::exists(dir() / "m.pelu"));
  EXPECT_FALSE(fs::exists(dir() / "m.src"));
}

}  // namespace
