/*
 * Drives the command dispatcher with fake apps and fake invocations, from the command table
 * through argument decoding to the bodies of a few shell commands. The fixture registers the
 * states of the linked modules and keeps their folders under a temporary root; its call helper
 * dispatches one command, waits for the reply and returns both as an outcome that the tests
 * compare with exact texts. States must be registered before a command that uses them runs, and
 * one test leaves them out to see the failure. Calls meant to decode may still be refused by the
 * command's body, so a helper tells the two kinds of failure apart by the start of the error text.
 */
#include "audio_proxy/audio_proxy.hpp"
#include "discord/discord.hpp"
#include "lib/commands.hpp"
#include "lib/modules.hpp"
#include "tray/close_to_tray.hpp"
#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using nk::fw::Json;
using nk::test::FakeApp;
using nk::test::FakeInvocation;
using nk::test::Reply;

namespace {

// The credential commands run here for real: they must never reach the keyring of the
// machine running the tests, so this process has no session bus to find one on.
[[maybe_unused]] const bool kNoSessionBus = ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nk-dispatch-test", 1) == 0;

// What start-up registers: every linked module's states, in the list's order.
void register_all_states(FakeApp& app) {
  // A module without a manage function has no state to register and is skipped.
  for (const auto& m : app_lib::linked_modules())
    if (m.manage) m.manage(app.states());
}

// What one dispatched call came to. handled is false when the dispatcher did not know the name,
// and reply stays empty then, or when no answer came in time. The command name is kept because the
// decoding texts that reached_body() looks for contain it.
struct Outcome {
  std::string command;
  bool handled = false;
  std::optional<Reply> reply;
  bool answered_inline = false;  // the reply was there when the handler returned
};

class Dispatch : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep the folders of tests running at the same time apart.
    root = std::filesystem::temp_directory_path() /
           ("nk-dispatch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left a folder under the same name, and its saved settings
    // would change results such as the default compositing setting.
    std::filesystem::remove_all(root);
    app.app_dirs.data = root / "data";
    app.app_dirs.local_data = root / "local";
    app.app_dirs.log = root / "local" / "logs";
    register_all_states(app);
    // Presence goes to no Discord the machine may run.
    app_lib::discord::IpcOptions discord;
    discord.dirs = {root};
    // try_get finds the state only after register_all_states has run, so this must stay below it.
    // The root holds no Discord socket, so presence commands end with a connection failure, which
    // still counts as having reached the body.
    app.states().try_get<app_lib::RpcState>()->set_ipc_options(discord);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Dispatches on the calling thread and then waits up to two seconds for the reply, so a command
  // that answers from another thread can be tested like one that answers at once. The target is a
  // parameter so that a test can pass an app without states.
  Outcome call(FakeApp& target, const std::string& name, Json args, bool bytes = false) {
    auto inv = std::make_shared<FakeInvocation>(target, name, std::move(args));
    inv->bytes = bytes;
    Outcome out;
    out.command = name;
    out.handled = app_lib::dispatch_command(inv);
    // Must be read before the wait below, which would hide the difference. True is expected of a
    // loop command; an async command may also be quick enough to have answered by now, so tests
    // tell those by the replying thread instead.
    out.answered_inline = inv->reply().has_value();
    // An unknown name gets no reply at all, and waiting for one would only cost the two seconds.
    if (out.handled) out.reply = inv->wait(std::chrono::seconds(2));
    return out;
  }
  Outcome call(const std::string& name, Json args = Json::object(), bool bytes = false) {
    return call(app, name, std::move(args), bytes);
  }

  // The text a call was rejected with; "" when it resolved.
  std::string error_of(const std::string& name, Json args, bool bytes = false) {
    auto out = call(name, std::move(args), bytes);
    EXPECT_TRUE(out.handled) << name;
    // A text of its own, so that a missing reply is not taken for a success, which gives "".
    if (!out.reply) return "<no reply>";
    return out.reply->ok ? "" : out.reply->error;
  }

  std::filesystem::path root;
  FakeApp app;
};

// A body whose module is not in this build answers "OTHER:..." only after
// every parameter decoded, and a built body answers with its own texts
// (some without a category); decoding failures have forms of their own.
bool reached_body(const Outcome& out) {
  if (!out.handled || !out.reply) return false;
  if (out.reply->ok) return true;
  const std::string& e = out.reply->error;
  // Decoding failures come in four forms: two start with these fixed words, and the two about a
  // missing or unusable key start with the command's name. A reply that matches none of them came
  // from the body, whether it succeeded or not.
  for (const char* decoding : {"invalid args `", "state not managed for field"})
    if (e.rfind(decoding, 0) == 0) return false;
  const std::string command = "command " + std::string(out.command) + " ";
  // The whole start is compared, command name included, so a body's own error that merely mentions
  // a key is not mistaken for a decoding failure.
  return !(e.rfind(command + "missing required key ", 0) == 0 || e.rfind(command + "expected a value for key ", 0) == 0);
}

std::string invalid(const std::string& key, const std::string& command, const std::string& description) {
  return "invalid args `" + key + "` for command `" + command + "`: " + description;
}

// ---- the table -------------------------------------------------------------------

TEST(CommandTable, IsSortedUniqueAndEveryEntryIsFoundByItsName) {
  const auto& table = app_lib::command_table();
  ASSERT_FALSE(table.entries().empty());
  for (std::size_t i = 0; i < table.entries().size(); ++i) {
    const auto& e = table.entries()[i];
    // Strictly less, so two entries with the same name fail here just as two in the wrong order
    // do.
    if (i > 0) EXPECT_LT(table.entries()[i - 1].command->name, e.command->name);
    // Compares addresses: the lookup must return this very entry, not another one with an equal
    // name.
    EXPECT_EQ(table.find(e.command->name), &e);
    EXPECT_FALSE(e.command->grant.empty()) << e.command->name;
  }
  // No value means that no fault was found in the modules really linked; the next test shows which
  // faults are found.
  EXPECT_EQ(app_lib::check_modules(app_lib::linked_modules()), std::nullopt);
}

// A fault in the modules' entries is named before the program runs with it.
TEST(CommandTable, AMissingGrantOrACommandOfTwoModulesIsCaught) {
  // Builds a module whose two leading fields both hold the given name, which is the name the fault
  // texts show. The commands below have empty handlers, since checking the modules never calls
  // them.
  auto module = [](std::string_view name, std::vector<app_lib::CommandEntry> commands) {
    app_lib::Module m{name, name};
    m.commands = std::move(commands);
    return m;
  };
  using app_lib::grant::kDesktop;
  // Each case pairs a list of modules with the fault it must give, or nullptr for none. The first
  // shares a name between a loop command and an async one, so the kind of command does not make a
  // name distinct. The last has two different names under one grant, which is allowed.
  const std::pair<std::vector<app_lib::Module>, const char*> cases[] = {
      {{module("one", {app_lib::loop_command("do_it", kDesktop, {})}),
        module("two", {app_lib::async_command("do_it", kDesktop, {})})},
       "command `do_it` is exported by modules one and two"},
      {{module("one", {app_lib::loop_command("do_it", "", {})})}, "command `do_it` of module one has no grant"},
      {{module("one", {app_lib::loop_command("do_it", "allow-everything", {})})},
       "command `do_it` of module one names the unknown grant `allow-everything`"},
      {{module("one", {app_lib::loop_command("Do it", kDesktop, {})})}, "command `Do it` of module one has no valid name"},
      {{module("one", {app_lib::loop_command("a", kDesktop, {}), app_lib::loop_command("b", kDesktop, {})})}, nullptr},
  };
  for (const auto& [modules, fault] : cases) {
    auto found = app_lib::check_modules(modules);
    if (fault) EXPECT_EQ(found, std::optional<std::string>(fault));
    else EXPECT_EQ(found, std::nullopt);
  }
}

// Commands whose module is not built decode like the real ones, then answer
// with their module's text; nothing is written by hand for them.
TEST_F(Dispatch, EveryStandInAnswersItsModulesText) {
  for (const auto& e : app_lib::command_table().entries()) {
    if (e.command->built()) continue;
    // With every argument absent the first required one is named; optional
    // ones alone decode and reach the refusal.
    auto out = call(std::string(e.command->name), Json::object());
    ASSERT_TRUE(out.reply) << e.command->name;
    // Only parameters of kind Arg that are not optional count. Other kinds are not read from the
    // call's arguments, so an empty object can't lack them.
    bool has_required = false;
    for (const auto& p : e.command->params) has_required |= p.kind == app_lib::Param::Kind::Arg && !p.optional;
    if (!has_required) {
      // Nothing is missing from the empty object, so decoding passes and the whole text is the
      // module's refusal.
      EXPECT_EQ(out.reply->error, app_lib::not_available_text(e.module->what)) << e.command->name;
    } else {
      // Only the start is compared here, so the test does not say which key comes first; the case
      // table further down does that.
      EXPECT_EQ(out.reply->error.rfind("command " + std::string(e.command->name) + " missing required key ", 0), 0u)
          << out.reply->error;
    }
  }
}

TEST_F(Dispatch, NamesMatchWholeAndCaseSensitively) {
  for (const char* name : {"Set_close_to_tray", "set_close_to_tray ", " set_close_to_tray", "", "set_close_to_tra",
                           "set_close_to_trayy", "SET_CLOSE_TO_TRAY", "plugin:set_close_to_tray"}) {
    // The arguments are valid for the real command, so a name matched too loosely would run it and
    // turn the flag off, which the last check of this test would show.
    auto inv = std::make_shared<FakeInvocation>(app, name, Json{{"enabled", false}});
    EXPECT_FALSE(app_lib::dispatch_command(inv)) << '"' << name << '"';
    EXPECT_EQ(inv->replies(), 0) << "an unknown name is left to the framework to answer";
    EXPECT_EQ(app_lib::command_table().find(name), nullptr);
  }
  // The flag starts out true, and each call above asked for false.
  EXPECT_TRUE(app.states().try_get<app_lib::CloseToTrayFlag>()->enabled.load()) << "no command ran";
}

TEST_F(Dispatch, LoopCommandsAnswerInsideTheHandlerAndAsyncOnesFromTheRuntime) {
  auto loop = call("sandbox_runtime");
  ASSERT_TRUE(loop.reply);
  EXPECT_TRUE(loop.answered_inline);
  // A loop command runs its body within the dispatch, on the thread that called it.
  EXPECT_EQ(loop.reply->thread, std::this_thread::get_id());

  auto async = call("is_store_build");
  ASSERT_TRUE(async.reply);
  // The reply of an async command must come from another thread, however quickly it arrives.
  EXPECT_NE(async.reply->thread, std::this_thread::get_id());
  EXPECT_TRUE(async.reply->ok);
  EXPECT_EQ(async.reply->value, false);

  // Decoding failures of an async command come from its task too.
  auto bad = call("vault_remove", Json{{"id", 1}});
  ASSERT_TRUE(bad.reply);
  // The arguments are decoded inside the task as well, so even a call that is wrong from the start
  // is rejected from the other thread and not during the dispatch.
  EXPECT_NE(bad.reply->thread, std::this_thread::get_id());
  EXPECT_EQ(bad.reply->error, invalid("id", "vault_remove", "invalid type: integer `1`, expected a string"));
}

// ---- decoding --------------------------------------------------------------------

struct DecodeCase {
  const char* what;
  const char* command;
  const char* args;      // JSON text
  // With nullptr the body may still refuse the call; only a decoding failure counts against the
  // case.
  const char* expected;  // the rejection text, or nullptr when decoding passes
};

TEST_F(Dispatch, DecodesStrictlyWithTheFrameworkTexts) {
  // A number of the wrong form is an invalid type, one out of range an invalid value: for u64, 1.5
  // and even 2.0 are the first and -1 the second. The range cases sit at the edge: 4294967295 fits
  // u32 and 4294967296 does not; 9223372036854775808 is one above the largest i64. Arguments are
  // decoded in the command's own order and stop at the first fault, so `url` is reported although
  // `transcodeAudio` stands before it in the text. Records may come as objects or as arrays by
  // position, and the two records differ in whether a trailing optional may be left out.
  const DecodeCase cases[] = {
      {"string for a boolean", "set_close_to_tray", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a boolean"},
      {"missing required key", "set_close_to_tray", R"({})", "command set_close_to_tray missing required key enabled"},
      {"null for a required key", "set_close_to_tray", R"({"enabled":null})",
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
      {"number for a boolean", "set_close_to_tray", R"({"enabled":1})",
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: integer `1`, expected a boolean"},
      {"body that is not an object", "set_close_to_tray", R"(null)",
       "command set_close_to_tray missing required key enabled"},
      {"key in another case", "set_close_to_tray", R"({"Enabled":true})",
       "command set_close_to_tray missing required key enabled"},
      {"negative unsigned", "vault_hold", R"({"seconds":-1})",
       "invalid args `seconds` for command `vault_hold`: invalid value: integer `-1`, expected u64"},
      {"fraction for unsigned", "vault_hold", R"({"seconds":1.5})",
       "invalid args `seconds` for command `vault_hold`: invalid type: floating point `1.5`, expected u64"},
      {"whole float for unsigned", "vault_hold", R"({"seconds":2.0})",
       "invalid args `seconds` for command `vault_hold`: invalid type: floating point `2.0`, expected u64"},
      {"string digits for unsigned", "vault_hold", R"({"seconds":"5"})",
       "invalid args `seconds` for command `vault_hold`: invalid type: string \"5\", expected u64"},
      {"zero seconds", "vault_hold", R"({"seconds":0})", nullptr},
      {"largest u64", "vault_hold", R"({"seconds":18446744073709551615})", nullptr},
      {"u32 one past the top", "register_vod_audio_remux",
       R"({"url":"http://h/v.mkv","audioStreamIndex":4294967296,"startSeconds":0,"transcodeAudio":false})",
       "invalid args `audioStreamIndex` for command `register_vod_audio_remux`: invalid value: integer "
       "`4294967296`, expected u32"},
      // Not http: the remux refuses it at once instead of starting ffmpeg.
      {"u32 at the top", "register_vod_audio_remux",
       R"({"url":"ftp://h/v.mkv","audioStreamIndex":4294967295,"startSeconds":0,"transcodeAudio":false})", nullptr},
      {"integer for a number", "register_vod_audio_remux",
       R"({"url":"u","audioStreamIndex":1,"startSeconds":12,"transcodeAudio":true})", nullptr},
      {"string for a number", "register_vod_audio_remux",
       R"({"url":"u","audioStreamIndex":1,"startSeconds":"12","transcodeAudio":true})",
       "invalid args `startSeconds` for command `register_vod_audio_remux`: invalid type: string \"12\", expected f64"},
      {"first of two bad arguments", "register_vod_audio_remux",
       R"({"transcodeAudio":"no","url":7,"audioStreamIndex":-1,"startSeconds":0})",
       "invalid args `url` for command `register_vod_audio_remux`: invalid type: integer `7`, expected a string"},
      {"bad argument before a missing one", "probe_manifest", R"({"url":"u","referer":false})",
       "invalid args `referer` for command `probe_manifest`: invalid type: boolean `false`, expected a string"},
      {"extra keys", "set_close_to_tray", R"({"enabled":false,"other":[1,2],"x":null})", nullptr},
      {"optional absent", "warmup_cancel", R"({})", nullptr},
      {"optional null", "warmup_cancel", R"({"jobId":null})", nullptr},
      {"optional of the wrong kind", "warmup_cancel", R"({"jobId":42})",
       "invalid args `jobId` for command `warmup_cancel`: invalid type: integer `42`, expected a string"},
      {"optional boolean as text", "audio_transcode_available", R"({"force":"yes"})",
       "invalid args `force` for command `audio_transcode_available`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"presence with only the client id", "discord_set_activity", R"({"clientId":"1234"})", nullptr},
      {"presence with everything", "discord_set_activity",
       R"({"clientId":"1","details":"d","stateText":null,"largeImage":"logo","largeText":"t","smallImage":null,
           "smallText":"s","startTimestamp":-5,"buttons":[{"label":"Watch","url":"https://x"},["L","https://y"]]})",
       nullptr},
      {"signed integer with a fraction", "discord_set_activity", R"({"clientId":"1","startTimestamp":1.5})",
       "invalid args `startTimestamp` for command `discord_set_activity`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"signed integer above its range", "discord_set_activity",
       R"({"clientId":"1","startTimestamp":9223372036854775808})",
       "invalid args `startTimestamp` for command `discord_set_activity`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"button missing its url", "discord_set_activity", R"({"clientId":"1","buttons":[{"label":"a"}]})",
       "invalid args `buttons` for command `discord_set_activity`: missing field `url`"},
      {"buttons not a list", "discord_set_activity", R"({"clientId":"1","buttons":{"label":"a","url":"b"}})",
       "invalid args `buttons` for command `discord_set_activity`: invalid type: map, expected a sequence"},
      {"list of texts with a number", "launch_external_player", R"({"path":"/usr/bin/mpv","args":["a",1],"mode":"x"})",
       "invalid args `args` for command `launch_external_player`: invalid type: integer `1`, expected a string"},
      {"record as an array", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":["mpv",true,"http://x"]})", nullptr},
      {"record as an object", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":{"url":"http://x","kind":"mpv","enabled":false}})", nullptr},
      {"record array without its optional url", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":["mpv",true]})", nullptr},
      {"record object without its optional url", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":{"kind":"mpv","enabled":true}})", nullptr},
      {"record with a null for its optional url", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":{"kind":"mpv","enabled":true,"url":null}})",
       "invalid args `reuse` for command `launch_external_player`: invalid type: null, expected a string"},
      {"record array too short", "launch_external_player", R"({"path":"mpv","args":[],"mode":"launch","reuse":["mpv"]})",
       "invalid args `reuse` for command `launch_external_player`: invalid length 1, expected struct ReuseConfig "
       "with 3 elements"},
      {"record array too long", "launch_external_player",
       R"({"path":"mpv","args":[],"mode":"launch","reuse":["mpv",true,"u",1]})",
       "invalid args `reuse` for command `launch_external_player`: invalid length 4, expected fewer elements in array"},
      {"record of the wrong kind", "launch_external_player", R"({"path":"mpv","args":[],"mode":"launch","reuse":"mpv"})",
       "invalid args `reuse` for command `launch_external_player`: invalid type: string \"mpv\", expected struct "
       "ReuseConfig"},
      {"start spec with optional fields absent", "vault_start", R"({"spec":{"id":"m-1","url":"http://x/a.mkv"}})",
       nullptr},
      {"start spec by position", "vault_start", R"({"spec":["m-1","http://x/a.mkv",null,1000]})", nullptr},
      {"start spec by position missing an optional", "vault_start", R"({"spec":["m-1","http://x/a.mkv",null]})",
       "invalid args `spec` for command `vault_start`: invalid length 3, expected struct StartSpec with 4 elements"},
      {"start spec with negative free bytes", "vault_start", R"({"spec":{"id":"m","url":"u","freeBytes":-1}})",
       "invalid args `spec` for command `vault_start`: invalid value: integer `-1`, expected u64"},
      {"warm-up kind in capitals", "warmup_ack", R"({"jobId":"j","kind":"LIVE"})",
       "invalid args `kind` for command `warmup_ack`: unknown variant `LIVE`, expected one of `live`, `vod`, `series`"},
      {"warm-up kind not a text", "warmup_ack", R"({"jobId":"j","kind":1})",
       "invalid args `kind` for command `warmup_ack`: invalid type: integer `1`, expected enum WarmupKind"},
      {"nested candidate with a bad mirror index", "warmup_start",
       R"({"spec":{"playlistId":"p","force":false,"timeoutMs":10,"kinds":[{"kind":"vod","steps":[
           {"name":"s","emitBytes":true,"candidates":[{"url":"u","mirrorIndex":-2}]}]}]}})",
       "invalid args `spec` for command `warmup_start`: invalid value: integer `-2`, expected u32"},
      {"sequence for a text", "vault_cancel", R"({"id":["x"]})",
       "invalid args `id` for command `vault_cancel`: invalid type: sequence, expected a string"},
      {"escaped text in the description", "vault_hold", R"({"seconds":"a\"b\n"})",
       "invalid args `seconds` for command `vault_hold`: invalid type: string \"a\\\"b\\n\", expected u64"},
  };
  // Arguments are parsed from text rather than built in code, so the cases keep the difference
  // between 2 and 2.0 and the full range of a u64.
  for (const auto& c : cases) {
    auto out = call(c.command, Json::parse(c.args));
    ASSERT_TRUE(out.handled) << c.what;
    ASSERT_TRUE(out.reply) << c.what;
    // Rejections are compared in full, because the wording, with its backquotes and escapes, is
    // what the caller of the command gets.
    if (c.expected) {
      EXPECT_FALSE(out.reply->ok) << c.what;
      EXPECT_EQ(out.reply->error, c.expected) << c.what;
    } else {
      // A success is not asked for: the ftp address, for example, is refused by the remux itself,
      // which proves that the largest u32 got through the decoding.
      EXPECT_TRUE(reached_body(out)) << c.what << ": " << out.reply->error;
    }
  }
}

TEST_F(Dispatch, BytesBodyFailsAtTheFirstArgumentOnly) {
  // The arguments are null here too, as in the decoding case of a body that is not an object.
  // There the key is reported as missing; the bytes flag alone changes the text to this one.
  EXPECT_EQ(error_of("set_close_to_tray", nullptr, true),
            "command set_close_to_tray expected a value for key enabled but the IPC call used a bytes payload");
  // An optional first argument is still an argument.
  EXPECT_EQ(error_of("warmup_cancel", nullptr, true),
            "command warmup_cancel expected a value for key jobId but the IPC call used a bytes payload");
  EXPECT_EQ(error_of("probe_manifest", nullptr, true),
            "command probe_manifest expected a value for key url but the IPC call used a bytes payload");
  // Commands that take no argument never look at the body.
  EXPECT_EQ(error_of("sandbox_runtime", nullptr, true), "");
  // Both commands succeed with a bytes payload, since the failure arises only when an argument is
  // read.
  EXPECT_EQ(error_of("compositing_state", nullptr, true), "");
}

TEST_F(Dispatch, UnregisteredStateNamesTheFieldAndTheCommand) {
  // A second app on which nothing was registered, used next to the fixture's complete one.
  FakeApp bare;
  const std::string expected =
      "state not managed for field `state` on command `warmup_status`: the state must be registered with manage() "
      "before use";
  // The command takes no arguments, so nothing can fail before the state is looked up.
  auto out = call(bare, "warmup_status", Json::object());
  ASSERT_TRUE(out.reply);
  EXPECT_EQ(out.reply->error, expected);

  auto async = call(bare, "register_vod_proxy", Json{{"url", "http://x/"}});
  ASSERT_TRUE(async.reply);
  // The same text must come from an async command. The loop command above is checked against the
  // text written out, so this helper's wording is pinned there and can be used from here on.
  EXPECT_EQ(async.reply->error, app_lib::Args::state_not_managed("register_vod_proxy"));

  // set_close_to_tray reads its argument before its state: a bad argument is
  // reported first, a good one then meets the missing state.
  EXPECT_EQ(call(bare, "set_close_to_tray", Json{{"enabled", "no"}}).reply->error,
            invalid("enabled", "set_close_to_tray", "invalid type: string \"no\", expected a boolean"));
  EXPECT_EQ(call(bare, "set_close_to_tray", Json{{"enabled", true}}).reply->error,
            app_lib::Args::state_not_managed("set_close_to_tray"));
}

// ---- every command decodes -----------------------------------------------------------

struct CommandCase {
  const char* command;
  const char* args;                           // a valid call
  // The order is that of the command's parameters, but the checks below remove one key at a time
  // and so do not depend on it.
  std::vector<const char*> required;          // its required keys, in order
  // May be an optional argument. warmup_cancel has no required key, yet its first key is jobId,
  // and that is the one a bytes payload is reported for.
  const char* first_key;                      // the first argument of any kind, or nullptr
};

TEST_F(Dispatch, EveryCommandDecodesAValidCallAndNamesEachMissingKey) {
  // Mixes both forms a record can take: the live kind is an object with named fields, the series
  // kind an array by position, down to its candidate. One call thus takes the decoder through both
  // forms at every level below the spec itself.
  const char* warmup_spec =
      R"({"playlistId":"p1","force":true,"timeoutMs":60000,"kinds":[{"kind":"live","steps":[{"name":"categories",
          "emitBytes":false,"candidates":[{"url":"http://127.0.0.1:9/a","authorization":null,"userAgent":"UA","mirrorIndex":0}]}]},
          ["series",[["streams",true,[["http://127.0.0.1:9/b",null,null,1]]]]]]})";
  // Kept in a variable of its own because the table stores only a pointer to its text, so it has
  // to live as long as the table.
  const std::string warmup_start = std::string(R"({"spec":)") + warmup_spec + "}";
  // These calls really run where a module is built, so their values are chosen to be refused early
  // or to do little, for instance addresses with another scheme than http. Keep to that when
  // adding a row: decoding must pass, but no remote host should be contacted and no program
  // started.
  const std::vector<CommandCase> cases = {
      {"set_close_to_tray", R"({"enabled":true})", {"enabled"}, "enabled"},
      {"compositing_state", R"({})", {}, nullptr},
      {"compositing_set", R"({"setting":"safe"})", {"setting"}, "setting"},
      {"sandbox_runtime", R"({})", {}, nullptr},
      {"warmup_start", warmup_start.c_str(), {"spec"}, "spec"},
      {"warmup_status", R"({})", {}, nullptr},
      {"warmup_cancel", R"({"jobId":"j"})", {}, "jobId"},
      {"warmup_ack", R"({"jobId":"j","kind":"vod"})", {"jobId", "kind"}, "jobId"},
      {"warmup_read_staged", R"({"jobId":"j","kind":"series","step":"s"})", {"jobId", "kind", "step"}, "jobId"},
      {"warmup_read_staged_piece", R"({"jobId":"j","kind":"live","step":"s","offset":1048576})",
       {"jobId", "kind", "step", "offset"}, "jobId"},
      {"warmup_read_staged_part", R"({"jobId":"j","kind":"vod","step":"s","part":3})", {"jobId", "kind", "step", "part"},
       "jobId"},
      // Not http: the transcoder, when built in, refuses it at once instead of starting ffmpeg.
      {"register_audio_transcode", R"({"url":"ftp://h/live.ts","userAgent":"UA","authorization":null})", {"url"},
       "url"},
      {"unregister_audio_transcode", R"({"sessionId":"s"})", {"sessionId"}, "sessionId"},
      {"audio_transcode_available", R"({"customPath":"/usr/bin/ffmpeg","force":true})", {}, "customPath"},
      // Not http either: the range proxy refuses it at once instead of probing a remote host.
      {"register_vod_proxy", R"({"url":"ftp://h/v.mkv"})", {"url"}, "url"},
      {"unregister_vod_proxy", R"({"sessionId":"s"})", {"sessionId"}, "sessionId"},
      {"register_vod_audio_remux",
       R"({"url":"ftp://h/v.mkv","authorization":"Basic x","audioStreamIndex":2,"startSeconds":12.5,
           "transcodeAudio":true,"ffmpegPath":null})",
       {"url", "audioStreamIndex", "startSeconds", "transcodeAudio"}, "url"},
      {"unregister_vod_audio_remux", R"({"sessionId":"s"})", {"sessionId"}, "sessionId"},
      {"vod_audio_remux_available", R"({})", {}, "ffmpegPath"},
      {"vault_start", R"({"spec":{"id":"movie_1","url":"http://h/m.mkv","userAgent":null,"freeBytes":5}})", {"spec"},
       "spec"},
      {"vault_list", R"({})", {}, nullptr},
      {"vault_key_status", R"({})", {}, nullptr},
      {"vault_play", R"({"id":"movie_1","extension":"mkv"})", {"id", "extension"}, "id"},
      {"vault_remove", R"({"id":"movie_1"})", {"id"}, "id"},
      {"vault_cancel", R"({"id":"movie_1"})", {"id"}, "id"},
      {"vault_hold", R"({"seconds":600})", {"seconds"}, "seconds"},
      {"launch_external_player", R"({"path":"/usr/bin/mpv","args":["--fs","http://h/s"],"mode":"exists"})",
       {"path", "args", "mode"}, "path"},
      {"install_appx_package", R"({"path":"/tmp/x.appx"})", {"path"}, "path"},
      {"is_store_build", R"({})", {}, nullptr},
      {"discord_set_activity", R"({"clientId":"42","details":"Browsing"})", {"clientId"}, "clientId"},
      {"discord_clear", R"({})", {}, nullptr},
      {"discord_disconnect", R"({})", {}, nullptr},
      {"updater_check", R"({})", {}, nullptr},
      {"updater_install", R"({})", {}, nullptr},
      // Not http: the sniffer refuses it before it opens a window.
      {"sniff_page", R"({"url":"ftp://site/page","timeoutMs":20000})", {"url", "timeoutMs"}, "url"},
      {"cancel_sniff", R"({})", {}, nullptr},
      {"sniff_report", R"({"candidatesJson":"[]","favicon":null,"generation":3})", {"candidatesJson", "generation"},
       "candidatesJson"},
      {"sniff_report_drm", R"({"generation":3})", {"generation"}, "generation"},
      // Relative: the probe refuses it before it resolves anything.
      {"probe_manifest", R"({"url":"h/m.m3u8","referer":"https://h/","timeoutMs":5000,"maxBytes":1048576})",
       {"url", "timeoutMs", "maxBytes"}, "url"},
      {"credential_read", R"({"key":"nk_panel_session"})", {"key"}, "key"},
      {"credential_write", R"({"key":"nk_panel_session","secret":"s"})", {"key", "secret"}, "key"},
      {"credential_delete", R"({"key":"nk_panel_session"})", {"key"}, "key"},
      {"credential_clear", R"({})", {}, nullptr},
      {"credential_status", R"({})", {}, nullptr},
      {"credential_keep_in_file", R"({"keep":false})", {"keep"}, "keep"},
  };
  // Together with the lookup in the loop, this makes a new command fail the test until it has a
  // row here. A row listed twice would upset the count, so each command gets exactly one.
  ASSERT_EQ(cases.size(), app_lib::command_table().entries().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_NE(app_lib::command_table().find(c.command), nullptr);
    Json valid = Json::parse(c.args);
    auto out = call(c.command, valid);
    ASSERT_TRUE(out.reply);
    // The body may refuse the call, as with the ftp addresses; what matters is that each argument
    // was accepted.
    EXPECT_TRUE(reached_body(out)) << out.reply->error;

    // Takes one key away from a call known to be valid, so the key named in the error can only be
    // the missing one. For warmup_ack without `kind`, `jobId` still decodes and the text must name
    // `kind`. Decoding fails before the body, so these calls have no effect of their own.
    for (const char* key : c.required) {
      Json without = valid;
      without.erase(key);
      EXPECT_EQ(error_of(c.command, without),
                "command " + std::string(c.command) + " missing required key " + key);
    }
    // Commands with nullptr here take no argument and never look at the payload, so there is no
    // failure to expect.
    if (c.first_key) {
      EXPECT_EQ(error_of(c.command, nullptr, true), "command " + std::string(c.command) + " expected a value for key " +
                                                        c.first_key + " but the IPC call used a bytes payload");
    }
  }
}

// ---- the bodies of the shell ----------------------------------------------------------

TEST_F(Dispatch, SetCloseToTrayStoresTheFlag) {
  auto flag = app.states().try_get<app_lib::CloseToTrayFlag>();
  // Closing to the tray is on by default, and the steps below rely on it: the first call has to
  // change something.
  ASSERT_TRUE(flag->enabled.load());
  auto out = call("set_close_to_tray", Json{{"enabled", false}});
  ASSERT_TRUE(out.reply && out.reply->ok);
  // The command answers with null, not with the new value, so the flag itself is read to see the
  // effect.
  EXPECT_EQ(out.reply->value, nullptr);
  EXPECT_FALSE(flag->enabled.load());
  call("set_close_to_tray", Json{{"enabled", true}});
  EXPECT_TRUE(flag->enabled.load());
  // A failed decoding leaves the flag alone.
  call("set_close_to_tray", Json{{"enabled", 0}});
  // The number 0 is not accepted as false; the call is rejected while decoding, before the body
  // could store anything.
  EXPECT_TRUE(flag->enabled.load());
}

TEST_F(Dispatch, SandboxRuntimeIsAlwaysNull) {
  // The command has no parameters, so neither an unexpected key nor a body that isn't an object
  // may change its answer or make it fail.
  for (const char* args : {R"({})", R"({"kind":"snap"})", R"(null)"}) {
    auto out = call("sandbox_runtime", Json::parse(args));
    ASSERT_TRUE(out.reply && out.reply->ok) << args;
    EXPECT_EQ(out.reply->value, nullptr);
  }
}

TEST_F(Dispatch, CompositingCommandsReachTheModule) {
  auto state = call("compositing_state");
  ASSERT_TRUE(state.reply && state.reply->ok);
  EXPECT_EQ(state.reply->value["platformSupported"], false);
  // Nothing has been saved under this test's fresh root, so this is the default and must be read
  // before the setting is changed below.
  EXPECT_EQ(state.reply->value["setting"], "auto");

  auto set = call("compositing_set", Json{{"setting", "fast-trial"}});
  ASSERT_TRUE(set.reply && set.reply->ok) << set.reply->error;
  EXPECT_EQ(set.reply->value, nullptr);
  // Reads the file itself instead of asking compositing_state again, so the test also fixes where
  // the setting is stored, in the app's data folder, and its exact text.
  std::ifstream in(app.app_dirs.data / "compositing.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), R"({"setting":"fast-trial"})");

  // Settings are case-sensitive. Any text passes the decoding, so this refusal comes from the
  // module and carries its category in front, unlike the decoding texts.
  EXPECT_EQ(error_of("compositing_set", Json{{"setting", "Fast"}}), "OTHER:invalid compositing setting 'Fast'");
}

}  // namespace
