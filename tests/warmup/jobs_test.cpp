// The job layer: joining and replacing jobs, cancel, acknowledgement and
// reading staged files back, and the staging sweeps.
#include "warmup/fixture.hpp"

#include "warmup/errors.hpp"

using namespace nk::test;
namespace warmup = app_lib::warmup;

namespace {

// Drives warm-up jobs through start, status, cancel, acknowledge and staged reads, and checks both
// the JSON they answer and the files left under the staging directory. Jobs run in the background,
// so a test that depends on a job's progress first polls or waits for it. A job on the silent
// route stays in flight for the tests about running jobs, while a job with no kinds, or with
// routes that answer, runs to its end. The last two tests need no job: they call the sweeps
// directly on a temporary directory.
constexpr auto kLiveKind = WarmupKind::Live;

// The rejection text of a call, or "" when it passed.
template <class F>
std::string refusal(F&& call) {
  try {
    call();
    // An empty string stands for success, so a test can compare passing and refused calls in the
    // same way. Only CommandError is caught; another exception leaves this helper and fails the
    // test.
    return "";
  } catch (const app_lib::CommandError& e) {
    return e.what();
  }
}

// Adds a route that keeps a transfer pending. The fixture's clock is manual and no test here
// advances it, so time-outs don't end such a job. A test may finish with one still running,
// because the base destructor cancels it and waits until no live jobs are left.
class Jobs : public WarmupTest {
protected:
  Jobs() {
    Answer silent;
    silent.no_head = true;
    provider.route("/silent", silent);
  }
  // A job that stays running until cancelled.
  WarmupJobSpec running(const std::string& playlist, bool force = false) {
    return job(playlist, {kind(kLiveKind, {step("streams", {candidate(provider.url("/silent"))})})}, force);
  }
};

TEST_F(Jobs, AStartJoinsTheRunningJobOfItsPlaylistUnlessForcedOrCancelled) {
  EXPECT_EQ(status(), nullptr);
  const Json first = start(running("p1"));
  EXPECT_EQ(first["joined"], false);
  const std::string j1 = first["jobId"];
  EXPECT_EQ(j1.size(), 32u);
  EXPECT_EQ(j1.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Joining changes nothing, whatever the new request holds, and sweeps nothing.
  fs::create_directories(staging() / "leftover");
  // This request has no kinds, so the single kind in the answer's status can only come from the
  // job already running.
  const Json joined = start(job("p1", {}));
  EXPECT_EQ(joined["joined"], true);
  EXPECT_EQ(joined["jobId"], j1);
  EXPECT_EQ(joined["status"]["kinds"].size(), 1u);
  EXPECT_TRUE(fs::exists(staging() / "leftover"));

  // Forced: a new job; the old one is cancelled, ends as such and takes its directory along.
  const Json forced = start(running("p1", true));
  EXPECT_EQ(forced["joined"], false);
  const std::string j2 = forced["jobId"];
  EXPECT_NE(j2, j1);
  EXPECT_EQ(status()["jobId"], j2);
  // Checked without polling: the sweep has already happened when start returns. The replaced job's
  // directory, by contrast, goes only once that job has wound down, hence the wait that follows.
  EXPECT_FALSE(fs::exists(staging() / "leftover"));
  EXPECT_TRUE(until([&] { return !fs::exists(job_dir(j1)); }));

  // Another playlist replaces it the same way.
  const std::string j3 = start(running("p2"))["jobId"];
  EXPECT_NE(j3, j2);
  EXPECT_TRUE(until([&] { return !fs::exists(job_dir(j2)); }));

  // A job just cancelled still reads "running" for a moment; it is never joined.
  warmup::warmup_cancel(state, j3);
  // Not forced and for the same playlist, so this would join if the "running" state alone decided
  // it.
  const Json after_cancel = start(running("p2"));
  EXPECT_EQ(after_cancel["joined"], false);
  EXPECT_NE(after_cancel["jobId"], j3);
}

TEST_F(Jobs, AFinishedJobIsReplacedAndItsDirectoryGoesAtTheStartAfterNext) {
  // With no kinds there is nothing to fetch, and the job ends as "done" by itself.
  const Json a = start(job("p", {}));
  const std::string ja = a["jobId"];
  EXPECT_EQ(ended()["state"], "done");
  // The status can read "done" before the event is recorded, so wait for it; the assertion also
  // keeps events()[0] within bounds.
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0].name, "nk:warmup-done");
  EXPECT_EQ(events()[0].payload, (Json{{"jobId", ja}, {"playlistId", "p"}}));

  const std::string jb = start(job("p", {}))["jobId"];
  EXPECT_NE(jb, ja);
  EXPECT_TRUE(fs::exists(job_dir(ja)));
  EXPECT_TRUE(fs::exists(job_dir(jb)));
  // The next start is not forced, so it would join this job if it were still running.
  ended();
  const std::string jc = start(job("p", {}))["jobId"];
  // A start's sweep spares the job it replaces and the new one. Starting the second job kept the
  // first's directory; starting the third keeps the second's and drops the first's.
  EXPECT_FALSE(fs::exists(job_dir(ja)));
  EXPECT_TRUE(fs::exists(job_dir(jb)));
  // Which of the two ids sorts first isn't known beforehand, so the expected list is sorted as
  // names_in sorts its result.
  EXPECT_EQ(names_in(staging()), ([&] {
              std::vector<std::string> v{jb, jc};
              std::sort(v.begin(), v.end());
              return v;
            }()));
}

TEST_F(Jobs, TheStartsAnswerAndStatusCarryTheRecordsFields) {
  const auto silent = step("streams", {candidate(provider.url("/silent"))});
  const Json r = start(job("p7", {kind(kLiveKind, {silent}), kind(WarmupKind::Series, {silent})}, true));
  const Json& s = r["status"];
  EXPECT_EQ(s["jobId"], r["jobId"]);
  EXPECT_EQ(s["playlistId"], "p7");
  EXPECT_EQ(s["force"], true);
  EXPECT_EQ(s["state"], "running");
  ASSERT_EQ(s["kinds"].size(), 2u);
  EXPECT_EQ(s["kinds"][1]["kind"], "series");
  const Json fresh = s["kinds"][0];
  // The job may have begun downloading before the answer's status was taken, so the untouched
  // record is compared only when the kind is still pending.
  if (fresh["state"] == "pending")
    EXPECT_EQ(fresh, (Json{{"kind", "live"}, {"state", "pending"}, {"bytes", 0}, {"totalBytes", 0},
                           {"winningMirrorIndex", nullptr}, {"stagedFiles", Json::array()}, {"error", nullptr}}));
  EXPECT_TRUE(until([&] { return status()["kinds"][0]["state"] == "downloading"; }));
}

TEST_F(Jobs, CancelNamesTheCurrentJobOrNone) {
  EXPECT_EQ(refusal([&] { warmup::warmup_cancel(state, std::nullopt); }), "");
  EXPECT_EQ(refusal([&] { warmup::warmup_cancel(state, "abc"); }), "NOT_FOUND:job");
  const std::string id = start(running("p"))["jobId"];
  EXPECT_EQ(refusal([&] { warmup::warmup_cancel(state, "stale"); }), "NOT_FOUND:job");
  // A cancelled job reads "running" for a moment, so an immediate check could miss a stale id that
  // had cancelled it. The pause gives such a job time to end.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(job_state(), "running");
  EXPECT_EQ(refusal([&] { warmup::warmup_cancel(state, id); }), "");
  EXPECT_EQ(ended(2s)["state"], "cancelled");
  // A job that has ended stays current; cancelling it again changes nothing.
  EXPECT_EQ(refusal([&] { warmup::warmup_cancel(state, id); }), "");
  EXPECT_EQ(status()["state"], "cancelled");
}

TEST_F(Jobs, StagedFilesAreReadByStepAndGoneOnceAcknowledged) {
  provider.route("/cats", serve(200, R"([{"category_id":"1"}])"));
  provider.route("/streams", serve(200, "[\"caf\xC3\xA9\"]"));
  provider.route("/series", serve(200, "series"));
  const std::string id = start(job("p", {kind(kLiveKind, {step("categories", {candidate(provider.url("/cats"))}),
                                                        step("streams", {candidate(provider.url("/streams"))})}),
                                           kind(WarmupKind::Series, {step("streams", {candidate(provider.url("/series"))})})}))["jobId"];
  ASSERT_EQ(ended()["state"], "done");

  auto read = [&](const std::string& job_id, WarmupKind k, const std::string& step_name) {
    return warmup::read_staged_text(warmup::staged_path(state, job_id, k, step_name));
  };
  EXPECT_EQ(read(id, kLiveKind, "categories"), R"([{"category_id":"1"}])");
  EXPECT_EQ(read(id, kLiveKind, "streams"), "[\"caf\xC3\xA9\"]");
  // Lookups go job, then kind, then step, and the refusal names the first that doesn't match. Step
  // names are case-sensitive: "Streams" does not find "streams".
  const std::pair<std::function<void()>, const char*> refusals[] = {
      {[&] { read("other", kLiveKind, "streams"); }, "NOT_FOUND:job"},
      {[&] { read(id, WarmupKind::Vod, "streams"); }, "NOT_FOUND:kind"},
      {[&] { read(id, kLiveKind, "Streams"); }, "NOT_FOUND:step"},
      {[&] { warmup::warmup_ack(state, "other", kLiveKind); }, "NOT_FOUND:job"},
      {[&] { warmup::warmup_ack(state, id, WarmupKind::Vod); }, "NOT_FOUND:kind"},
  };
  for (const auto& [call, text] : refusals) EXPECT_EQ(refusal(call), text);

  // The path has to be taken now, since acknowledging empties stagedFiles.
  const std::string cats = status()["kinds"][0]["stagedFiles"][0]["path"];
  warmup::warmup_ack(state, id, kLiveKind);
  EXPECT_FALSE(fs::exists(cats));
  const Json live = status()["kinds"][0];
  EXPECT_EQ(live["state"], "ingested");
  EXPECT_EQ(live["stagedFiles"], Json::array());
  // The acknowledged kind is still part of the job, so what is missing is the step, not the kind.
  EXPECT_EQ(refusal([&] { read(id, kLiveKind, "categories"); }), "NOT_FOUND:step");
  // The other kind is untouched.
  EXPECT_EQ(read(id, WarmupKind::Series, "streams"), "series");
  EXPECT_EQ(names_in(job_dir(id)), std::vector<std::string>{"series-streams.dat"});

  // A file gone from under the job is a read failure of the system's words.
  fs::remove(status()["kinds"][1]["stagedFiles"][0]["path"].get<std::string>());
  EXPECT_EQ(refusal([&] { read(id, WarmupKind::Series, "streams"); }), "OTHER:No such file or directory");
}

TEST_F(Jobs, AcknowledgingMarksAnyKindIngestedAndOnlyTheFirstOfTwoAlike) {
  provider.route("/one", serve(200, "one"));
  provider.route("/two", serve(200, "two"));
  const std::string id = start(job("p", {kind(kLiveKind, {step("a", {candidate(provider.url("/one"))})}),
                                          kind(kLiveKind, {step("b", {candidate(provider.url("/two"))})})}))["jobId"];
  ASSERT_EQ(ended()["state"], "done");
  EXPECT_EQ(status()["kinds"][1]["state"], "done");
  // Lookup by kind stops at the first match. Step "b" belongs to the second live kind, so it can't
  // be reached this way.
  EXPECT_EQ(refusal([&] { warmup::staged_path(state, id, kLiveKind, "b"); }), "NOT_FOUND:step");
  warmup::warmup_ack(state, id, kLiveKind);
  EXPECT_EQ(status()["kinds"][0]["state"], "ingested");
  EXPECT_EQ(status()["kinds"][1]["state"], "done");

  // A kind still waiting is marked too.
  const std::string running_id = start(running("q"))["jobId"];
  // Waiting for "downloading" makes sure the acknowledgement reaches a kind whose transfer has
  // begun but not finished.
  ASSERT_TRUE(until([&] { return status()["kinds"][0]["state"] == "downloading"; }));
  warmup::warmup_ack(state, running_id, kLiveKind);
  EXPECT_EQ(status()["kinds"][0]["state"], "ingested");
}

TEST_F(Jobs, StagedTextThatIsNotUtf8IsDecodedWithReplacements) {
  // The length covers all 12 bytes: "ok " is 3, the two stray bytes 2, " end " 5 and the cut-off
  // sequence 2.
  provider.route("/bad", serve(200, std::string("ok \xFF\xFE end \xE2\x82", 12)));
  const std::string id = start(job("p", {kind(kLiveKind, {step("playlist", {candidate(provider.url("/bad"))})})}))["jobId"];
  ASSERT_EQ(ended()["kinds"][0]["state"], "done");
  // FF and FE can't begin a sequence, so each becomes its own U+FFFD. E2 82 is the start of a
  // three-byte character and becomes a single one, giving three replacements in all.
  EXPECT_EQ(warmup::read_staged_text(warmup::staged_path(state, id, kLiveKind, "playlist")),
            "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
}

TEST_F(Jobs, AJobDirectoryThatCannotBeMadeRefusesTheStartAndLeavesTheOldJobCurrent) {
  const std::string old_id = start(running("p"))["jobId"];
  // A file where the staging root should be.
  fs::remove_all(staging());
  spit(staging(), "in the way");
  // Forced, so the start goes on to replace the running job instead of joining it. It then fails
  // because a directory can't be made beneath a plain file.
  const std::string refused = refusal([&] { start(running("p", true)); });
  EXPECT_EQ(refused, "OTHER:" + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(status()["jobId"], old_id);
  // The refused start has still cancelled the old job: it stays current, but ends as "cancelled".
  EXPECT_EQ(ended(2s)["state"], "cancelled");
  // An empty data path is refused with its own error.
  EXPECT_EQ(refusal([&] { warmup::warmup_start(state, fs::path(), job("p", {})); }), warmup::errors::kNoDataDir);
}

// ---- sweeps --------------------------------------------------------------------------------

TEST(Sweeps, TheSetUpSweepRemovesTheWholeStagingDirectory) {
  TempDir dir;
  fs::create_directories(dir / "warmup" / "old-job");
  spit(dir / "warmup" / "old-job" / "live-streams.dat", "stale");
  spit(dir / "keep.json", "{}");
  warmup::sweep_stale_staging(dir.path());
  EXPECT_FALSE(fs::exists(dir / "warmup"));
  EXPECT_TRUE(fs::exists(dir / "keep.json"));
  // Nothing to sweep, and no data directory at all, are no faults.
  warmup::sweep_stale_staging(dir.path());
  warmup::sweep_stale_staging(fs::path());
}

TEST(Sweeps, TheStartsSweepSparesTheKeptJobsFilesAndLinks) {
  TempDir dir;
  const fs::path root = dir / "warmup";
  // Each directory gets a nested one, so removing the stale ones has to be recursive.
  for (const char* d : {"keep-a", "keep-b", "stale-1", "stale-2"}) fs::create_directories(root / d / "inner");
  spit(root / "loose.dat", "x");
  fs::create_directories(dir / "outside");
  spit(dir / "outside" / "precious", "y");
  // The link leads to a directory outside the root. Both the link and the file behind it must
  // survive, so the sweep may neither take it for a stale job directory nor follow it.
  fs::create_directory_symlink(dir / "outside", root / "linked");
  warmup::sweep_stale_staging_subdirs(root, {"keep-a", "keep-b"});
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"keep-a", "keep-b", "linked", "loose.dat"}));
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious"));
  // A staging root that doesn't exist yet is accepted quietly.
  warmup::sweep_stale_staging_subdirs(dir / "missing", {});
}

}  // namespace
