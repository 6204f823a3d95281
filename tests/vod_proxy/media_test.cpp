// Real Matroska and WebM files, made at test time by ffmpeg and by mkvmerge,
// against what ffprobe (and mkvmerge's identification) read from them: the
// track event lists what they list, and the cues equal the subtitle packets
// however the stream is cut into chunks.
#include "vod_proxy/fixture.hpp"

#include <sstream>

namespace {

using namespace nk::test;
namespace vp = app_lib::vod_proxy;

// The subtitles the files carry, in order, as text and as the page should see it.
const std::vector<std::string> kSrtTexts = {"Hello, world", "Second line\nwith break", "Third",
                                            "Fourth <i>in italics</i>"};
const std::vector<std::string> kAssTexts = {"Bonjour\nle monde", "Salut, toi", "Encore\u00A0une"};

std::string srt_file() {
  return "1\n00:00:00,800 --> 00:00:02,500\nHello, world\n\n"
         "2\n00:00:03,000 --> 00:00:04,000\nSecond line\nwith break\n\n"
         "3\n00:00:05,250 --> 00:00:06,000\nThird\n\n"
         "4\n00:00:07,000 --> 00:00:07,900\nFourth <i>in italics</i>\n";
}

std::string ass_file() {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
         "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
         "Alignment, MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Bonjour{\\i0}\\Nle monde\n"
         "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,Salut, toi\n"
         "Dialogue: 0,0:00:06.20,0:00:07.50,Default,,0,0,0,,{\\pos(10,10)}Encore\\hune\n";
}

// The files, each made when a test first needs it and kept for the rest of
// the program (ffmpeg and mkvmerge take a few seconds). The folder is a static
// object, so it goes when the program ends.
const TempDir& media_dir() {
  static const TempDir dir;
  return dir;
}

std::filesystem::path made_once(const std::string& name, const std::function<int(const std::filesystem::path&)>& make) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  const auto path = media_dir() / name;
  if (!std::filesystem::exists(path) && make(path) != 0) throw std::runtime_error("could not make " + name);
  return path;
}

std::string subtitle_inputs() {
  const auto& d = media_dir();
  write_file(d / "a.srt", srt_file());
  write_file(d / "a.ass", ass_file());
  return "-i '" + (d / "a.srt").string() + "' -i '" + (d / "a.ass").string() + "' ";
}

// ffmpeg: H.264, two AAC tracks with languages, SRT and ASS, clusters of 500 ms.
std::filesystem::path ffmpeg_title() {
  return made_once("title.mkv", [](const std::filesystem::path& out) {
    return run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=8,noise=alls=30:allf=t "
        "-f lavfi -i sine=f=440:d=8 -f lavfi -i sine=f=660:d=8 " + subtitle_inputs() +
        "-map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 -preset ultrafast -b:v 3M -c:a aac "
        "-c:s:0 srt -c:s:1 ass -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "
        "-metadata:s:a:1 title=Commentary -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre "
        "-metadata:s:s:1 title=Dialogue -disposition:a:0 default -disposition:a:1 0 "
        "-cluster_time_limit 500 -cluster_size_limit 262144 '" + out.string() + "'");
  });
}

// mkvmerge puts Tracks right after the segment information: a long title in
// the information pushes it past 2 MiB, or past 8 MiB. The options go in a
// JSON file, the way mkvmerge takes very long arguments.
std::filesystem::path mkvmerge_title(const std::string& name, std::size_t title_length) {
  const auto source = ffmpeg_title();
  return made_once(name, [&](const std::filesystem::path& out) {
    const auto opts = media_dir() / (name + ".json");
    write_file(opts, nlohmann::json::array({"-q", "-o", out.string(), "--title", std::string(title_length, 'T'),
                                            source.string()}).dump());
    // 0: done, 1: done with warnings.
    const int code = run_command("mkvmerge '@" + opts.string() + "' >/dev/null");
    return code == 1 ? 0 : code;
  });
}

// ffmpeg: VP8, Opus with a language, and the SRT as WebVTT.
std::filesystem::path webm_title() {
  return made_once("title.webm", [](const std::filesystem::path& out) {
    return run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 "
                       "-f lavfi -i sine=f=440:d=3 " + subtitle_inputs() +
                       "-map 0:v -map 1:a -map 2:s -c:v libvpx -deadline realtime -cpu-used 8 -b:v 500k "
                       "-c:a libopus -c:s webvtt -metadata:s:a:0 language=spa '" + out.string() + "'");
  });
}

nlohmann::json run_json(const std::string& cmd) {
  static std::atomic<int> n{0};
  const auto file = media_dir() / ("out-" + std::to_string(n++) + ".json");
  if (run_command(cmd + " > '" + file.string() + "'") != 0) throw std::runtime_error("failed: " + cmd);
  return nlohmann::json::parse(read_file(file));
}

nlohmann::json ffprobe(const std::filesystem::path& f, const std::string& what) {
  return run_json("ffprobe -v error -of json " + what + " '" + f.string() + "'");
}

// Matroska's codec IDs of ffprobe's codec names, for the codecs of these files.
std::string codec_id(const std::string& name) {
  static const std::map<std::string, std::string> ids = {
      {"aac", "A_AAC"}, {"opus", "A_OPUS"}, {"subrip", "S_TEXT/UTF8"}, {"ass", "S_TEXT/ASS"}};
  auto it = ids.find(name);
  return it == ids.end() ? "?" + name : it->second;
}

// The track event as ffprobe's streams describe it. Matroska track numbers of
// files written by ffmpeg and mkvmerge run 1, 2, ... in stream order.
nlohmann::json expected_tracks(const std::filesystem::path& f) {
  const auto streams =
      ffprobe(f, "-show_entries stream=index,codec_name,codec_type:stream_tags=language,title:stream_disposition=default");
  nlohmann::json out;
  out["tracks"] = nlohmann::json::array();
  out["audioTracks"] = nlohmann::json::array();
  for (const auto& s : streams["streams"]) {
    const std::string type = s["codec_type"], name = s["codec_name"];
    nlohmann::json t;
    t["number"] = s["index"].get<int>() + 1;
    t["codec"] = codec_id(name);
    const auto tags = s.value("tags", nlohmann::json::object());
    t["language"] = tags.contains("language") ? tags["language"] : nlohmann::json(nullptr);
    t["name"] = tags.contains("title") ? tags["title"] : nlohmann::json(nullptr);
    if (type == "audio") {
      t["default"] = s["disposition"]["default"] == 1;
      out["audioTracks"].push_back(t);
    } else if (type == "subtitle" && (name == "subrip" || name == "ass")) {
      out["tracks"].push_back(t);
    }
  }
  return out;
}

// mkvmerge writes the IETF language, which the reader prefers; ffprobe shows
// the older three-letter code. Take the languages from mkvmerge's own reading.
void use_ietf_languages(nlohmann::json& tracks, const std::filesystem::path& f) {
  const auto id = run_json("mkvmerge -J '" + f.string() + "'");
  std::map<std::uint64_t, std::string> ietf;
  for (const auto& t : id["tracks"]) ietf[t["properties"]["number"]] = t["properties"].value("language_ietf", "und");
  for (auto* list : {&tracks["tracks"], &tracks["audioTracks"]})
    for (auto& t : *list) t["language"] = ietf[t["number"]];
}

// The subtitle packets as cues: times from ffprobe, texts from the sources.
std::vector<mkv::SubtitleCue> expected_cues(const std::filesystem::path& f) {
  const auto info = ffprobe(f, "-select_streams s -show_entries stream=index,codec_name,time_base");
  std::map<int, std::string> codec;
  for (const auto& s : info["streams"]) {
    EXPECT_EQ(s["time_base"], "1/1000");
    codec[s["index"]] = s["codec_name"];
  }
  const auto packets = ffprobe(f, "-select_streams s -show_entries packet=stream_index,pts,duration");
  std::map<int, std::size_t> seen;
  std::vector<mkv::SubtitleCue> out;
  for (const auto& p : packets["packets"]) {
    const int index = p["stream_index"];
    const auto& texts = codec[index] == "ass" ? kAssTexts : kSrtTexts;
    const std::size_t k = seen[index]++;
    const std::uint64_t start = p["pts"], duration = p["duration"];
    out.push_back({k < texts.size() ? texts[k] : "?", static_cast<std::uint64_t>(index + 1), start, start + duration});
  }
  return out;
}

// Where mkvinfo places the TrackEntry elements of the SRT and ASS tracks.
std::vector<std::uint64_t> text_entries_by_mkvinfo(const std::filesystem::path& f) {
  static std::atomic<int> n{0};
  const auto out = media_dir() / ("mkvinfo-" + std::to_string(n++) + ".txt");
  if (run_command("mkvinfo -P '" + f.string() + "' > '" + out.string() + "'") != 0) throw std::runtime_error("mkvinfo");
  std::vector<std::uint64_t> found;
  std::optional<std::uint64_t> entry;
  std::istringstream lines(read_file(out));
  const std::regex track(R"(^\| \+ Track at (\d+)$)");
  const std::regex codec(R"(^\|  \+ Codec ID: S_TEXT/(UTF8|ASS|SSA) at \d+$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, track)) entry = std::stoull(m[1]);
    else if (entry && std::regex_match(line, codec)) found.push_back(*entry);
  }
  return found;
}

// What ffprobe reads from bytes: the type of each stream, in order.
std::vector<std::string> stream_types(const std::string& bytes) {
  static std::atomic<int> n{0};
  const auto f = media_dir() / ("proxied-" + std::to_string(n++) + ".mkv");
  write_file(f, bytes);
  std::vector<std::string> out;
  const auto info = ffprobe(f, "-show_entries stream=codec_type");
  for (const auto& st : info["streams"]) out.push_back(st["codec_type"]);
  return out;
}

std::vector<mkv::SubtitleCue> scan_file(const std::string& bytes, std::size_t piece) {
  auto header = mkv::parse_matroska_header(bytes);
  EXPECT_TRUE(header);
  if (!header) return {};
  mkv::ClusterScanState s(vp::subtitle_track_map(header->tracks), header->timestamp_scale);
  std::vector<mkv::SubtitleCue> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto got = mkv::scan_clusters(s, std::string_view(bytes).substr(at, piece));
    out.insert(out.end(), got.begin(), got.end());
    EXPECT_LE(s.buffered(), mkv::ClusterScanState::kBufferCeiling);
  }
  return out;
}

using VodProxyMedia = VodProxyTest;

TEST_F(VodProxyMedia, FfmpegTitle) {
  const auto f = ffmpeg_title();
  const std::string bytes = read_file(f);
  const auto cues = expected_cues(f);
  ASSERT_EQ(cues.size(), kSrtTexts.size() + kAssTexts.size());

  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(scan_file(bytes, piece), cues);
  }

  auto s = serve(bytes);
  const auto expected = expected_tracks(f);
  EXPECT_EQ(s.tracks["tracks"], expected["tracks"]);
  EXPECT_EQ(s.tracks["audioTracks"], expected["audioTracks"]);
  EXPECT_EQ(expected["audioTracks"].size(), 2u);
  EXPECT_EQ(s.origin->count("bytes=2097152-8388607"), 0u);

  // Played from start to end: the origin's bytes but for the SRT and ASS
  // tracks' entries, which the media engine reads as Void elements, and every
  // cue once.
  const auto text_entries = text_entries_by_mkvinfo(f);
  ASSERT_EQ(text_entries.size(), 2u);
  const auto r = get(s.reg);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == Title::with_voided_entries(bytes, text_entries)) << "the proxied bytes differ";
  EXPECT_EQ(stream_types(bytes), (std::vector<std::string>{"video", "audio", "audio", "subtitle", "subtitle"}));
  EXPECT_EQ(stream_types(r.body), (std::vector<std::string>{"video", "audio", "audio"}));
  ASSERT_TRUE(wait_cues(s.id, cues.size()));
  EXPECT_EQ(by_time(cues_of(s.id)), by_time(cues));

  // Seeks over ground already covered send nothing new.
  for (const char* range : {"bytes=1000000-", "bytes=0-1500000", "bytes=500000-2500000"})
    get(s.reg, std::string(range));
  settle();
  EXPECT_EQ(by_time(cues_of(s.id)), by_time(cues));
}

TEST_F(VodProxyMedia, MkvmergeTitleWithTracksPast2MiB) {
  const auto f = mkvmerge_title("padded.mkv", 2300 * 1024);
  const std::string bytes = read_file(f);
  ASSERT_FALSE(mkv::parse_matroska_header(std::string_view(bytes).substr(0, 2 * 1024 * 1024)));
  const auto cues = expected_cues(f);
  ASSERT_EQ(cues.size(), kSrtTexts.size() + kAssTexts.size());
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{1024 * 1024}})
    EXPECT_EQ(scan_file(bytes, piece), cues) << piece;

  auto s = serve(bytes);
  EXPECT_EQ(s.origin->count("bytes=2097152-8388607"), 1u);
  auto expected = expected_tracks(f);
  use_ietf_languages(expected, f);
  EXPECT_EQ(s.tracks["tracks"], expected["tracks"]);
  EXPECT_EQ(s.tracks["audioTracks"], expected["audioTracks"]);

  // A seek into the second half, then playback from the start: the two
  // answers overlap, and each cue goes out once.
  const std::size_t mid = bytes.size() / 2;
  EXPECT_TRUE(get(s.reg, "bytes=" + std::to_string(mid) + "-").body == bytes.substr(mid));
  EXPECT_TRUE(get(s.reg, "bytes=0-").body == Title::with_voided_entries(bytes, text_entries_by_mkvinfo(f)));
  settle();
  EXPECT_EQ(by_time(cues_of(s.id)), by_time(cues));
}

TEST_F(VodProxyMedia, TracksPast8MiBAndWebVttGiveNoTextTracks) {
  {
    SCOPED_TRACE("mkvmerge, Tracks past 8 MiB");
    RangeOrigin origin(read_file(mkvmerge_title("far.mkv", 8600 * 1024)));
    auto tracks = wait_tracks(register_ok(origin.url())["sessionId"]);
    ASSERT_TRUE(tracks);
    EXPECT_TRUE((*tracks)["tracks"].empty());
    EXPECT_TRUE((*tracks)["audioTracks"].empty());
  }
  {
    SCOPED_TRACE("ffmpeg WebM with a WebVTT track");
    const auto f = webm_title();
    RangeOrigin origin(read_file(f));
    auto reg = register_ok(origin.url("/v/title.webm"));
    EXPECT_TRUE(std::string(reg["proxyUrl"]).ends_with("/stream.webm"));
    auto tracks = wait_tracks(reg["sessionId"]);
    ASSERT_TRUE(tracks);
    EXPECT_TRUE((*tracks)["tracks"].empty());
    EXPECT_EQ((*tracks)["audioTracks"], expected_tracks(f)["audioTracks"]);
    EXPECT_EQ((*tracks)["audioTracks"][0]["language"], "spa");
    EXPECT_TRUE(get(reg).body == origin.body());
    settle();
    EXPECT_TRUE(payloads(vp::kCuesEvent, reg["sessionId"]).empty());
  }
}

}  // namespace
