// The header and track reader and the text rules, over byte fixtures built by
// the EBML writer.
#include "matroska/ebml.hpp"
#include "matroska/matroska.hpp"
#include "matroska/ebml_writer.hpp"

#include <gtest/gtest.h>

namespace {

namespace mkv = app_lib::matroska;
namespace w = nk::test::ebml;
using mkv::MatroskaTrack;

// IDs are held with their marker bit, as w::id writes them and read_id returns them, so the same
// constant serves for building bytes and for comparing.
constexpr std::uint64_t kTracksId = 0x1654AE6B;
constexpr std::uint64_t kClusterId = 0x1F43B675;

// Leaves out LanguageIETF, Name and FlagDefault, so none of those elements is in the bytes.
// parsed_audio is what the reader must make of this entry; the two have to change together.
w::Track audio(std::uint64_t n) { return {n, 2, "A_AAC", "eng", std::nullopt, std::nullopt, std::nullopt}; }

// The last field is true although audio() writes no FlagDefault: an absent flag reads as set.
MatroskaTrack parsed_audio(std::uint64_t n) { return MatroskaTrack{n, 2, "A_AAC", "eng", std::nullopt, true}; }

// ---- the walk ---------------------------------------------------------------------

struct WalkCase {
  const char* name;
  std::string bytes;
  // False means the parser returns no header at all; `tracks` and `scale` are then not compared. A
  // header that holds no entries is a different outcome, with true here and an empty list.
  bool present;
  std::vector<MatroskaTrack> tracks;
  // Also the value expected when the bytes hold no Info or an Info without a TimestampScale, so
  // most cases need not name it.
  std::uint64_t scale = 1000000;
};

std::vector<WalkCase> walk_cases() {
  const std::string head = w::ebml_header();
  const std::string one = w::tracks({audio(1)});
  std::vector<WalkCase> c;
  c.push_back({"empty input", "", false, {}});
  c.push_back({"first byte 0x00", std::string(1, '\0') + head + w::segment(one), false, {}});
  c.push_back({"first element not the EBML header", w::void_el(4) + head + w::segment(one), false, {}});
  c.push_back({"EBML header ID cut short", std::string("\x1A\x45", 2), false, {}});
  c.push_back({"EBML header only", head, false, {}});
  // The Segment has to follow the EBML header directly; not even a Void may stand between them,
  // though a Void is skipped further inside.
  c.push_back({"Void between EBML header and Segment", head + w::void_el(2) + w::segment(one), false, {}});
  // A size field starting with 0x00 has no marker bit in its first byte, so its length is unknown
  // and the walk cannot enter the Segment.
  c.push_back({"Segment size field unreadable", head + w::id(0x18538067) + std::string(1, '\0') + one, false, {}});
  c.push_back({"plain file", w::front({audio(1)}), true, {parsed_audio(1)}});
  c.push_back({"unknown-size Segment", head + w::segment_unknown(w::info(1000000) + one), true, {parsed_audio(1)}});
  // The Segment states 3 bytes while Info and Tracks take far more. Both are still read, so the
  // stated Segment size must not become a limit for the walk.
  c.push_back({"Segment smaller than its content",
               head + w::el_sized(0x18538067, 3, w::info(1000000) + one, 8), true, {parsed_audio(1)}});
  // The first Cluster ends the walk. No Tracks was met before it, so there is no header, even
  // though one lies behind it.
  c.push_back({"Cluster before Tracks", head + w::segment(w::cluster(0, "") + one), false, {}});
  c.push_back({"Tracks after the first Cluster is not read",
               head + w::segment(one + w::cluster(0, "") + w::tracks({audio(7)})), true, {parsed_audio(1)}});
  // The Cluster has an ID but no size field. The incomplete child ends the walk and must not
  // discard the Tracks already read.
  c.push_back({"Cluster ID at the very end stops cleanly", head + w::segment(one) + w::id(kClusterId), true,
               {parsed_audio(1)}});
  // An empty Tracks element still counts as found: the result is a header with an empty list, not
  // a missing header.
  c.push_back({"Tracks with no entry", head + w::segment(w::el(kTracksId, "")), true, {}});
  // The later list replaces the earlier one instead of being appended to it, so track 1 is gone
  // and only 2 and 3 remain.
  c.push_back({"two Tracks: the second wins", head + w::segment(one + w::tracks({audio(2), audio(3)})), true,
               {parsed_audio(2), parsed_audio(3)}});
  c.push_back({"Info after Tracks still sets the scale", head + w::segment(one + w::info(500000)), true,
               {parsed_audio(1)}, 500000});
  c.push_back({"no TimestampScale", head + w::segment(w::info(std::nullopt) + one), true, {parsed_audio(1)}});
  // An element without payload reads as 0 and that 0 is kept. The default of 1000000 applies only
  // when the element is absent.
  c.push_back({"empty TimestampScale reads 0", head + w::segment(w::el(0x1549A966, w::el(0x2AD7B1, "")) + one), true,
               {parsed_audio(1)}, 0});
  // The first Info sets 250000. The second holds 40000 and then a bare ID with no size, so its
  // children cannot be read to the end and its scale is dropped as a whole: 250000 stays.
  c.push_back({"TimestampScale followed by a child running past the Info keeps the previous scale",
               head + w::segment(w::info(250000) + w::el(0x1549A966, w::uint_el(0x2AD7B1, 40000) + w::id(0x4D80)) +
                                 one),
               true, {parsed_audio(1)}, 250000});
  // It runs to the end of the bytes: the later Tracks is a child of it, skipped.
  c.push_back({"unknown-size Tracks ends the walk",
               head + w::segment(w::el_unknown(kTracksId, w::track_entry(audio(4))) + w::tracks({audio(9)})), true,
               {parsed_audio(4)}});
  // Eight size bytes carry 56 value bits. All ones means unknown, so 2^56 - 2 is the largest size
  // that can be stated; only three payload bytes follow it here.
  c.push_back({"huge size after Tracks is cut to the bytes",
               head + w::segment(one + w::el_sized(0xEC, (std::uint64_t{1} << 56) - 2, "abc", 8)), true,
               {parsed_audio(1)}});
  return c;
}

TEST(MatroskaHeader, WalkCases) {
  for (const auto& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    auto h = mkv::parse_matroska_header(c.bytes);
    // ASSERT leaves the test at the first mismatch, so the dereferences below never meet an empty
    // optional.
    ASSERT_EQ(h.has_value(), c.present);
    if (!h) continue;
    EXPECT_EQ(h->tracks, c.tracks);
    EXPECT_EQ(h->timestamp_scale, c.scale);
  }
}

// Bytes that end in the middle of the second of three entries: the first,
// plus the second once its number and type were read before the cut.
TEST(MatroskaHeader, TruncatedInsideTheSecondEntry) {
  const std::string full = w::front({audio(1), audio(2), audio(3)});
  const std::string first_entry = w::track_entry(audio(1));
  // The entries differ only in their TrackNumber byte, and the search string includes it, so this
  // cannot match the first entry.
  const std::size_t second_at = full.find(w::track_entry(audio(2)));
  ASSERT_NE(second_at, std::string::npos);
  // Entry 2: AE size | D7 81 02 | 73C5 .. | 83 81 02 | 86 ... A TrackType
  // whose header is in but whose payload is cut is read as far as it goes.
  const std::string second = w::track_entry(audio(2));
  // In this entry 83 81 02 begins at offset 10, so its ID and size end at 12. From a cut of 12
  // bytes on, the type counts as read, with an empty payload at exactly 12.
  const std::size_t type_header_end = second.find(w::uint_el(0x83, 2)) + 2;
  // Runs from the entry's ID byte alone up to one byte short of the whole entry. Entry 1 and the
  // head of Tracks lie before every cut, which is why a header is required each time.
  for (std::size_t cut = second_at + 1; cut < second_at + second.size(); ++cut) {
    SCOPED_TRACE(cut - second_at);
    auto h = mkv::parse_matroska_header(std::string_view(full).substr(0, cut));
    ASSERT_TRUE(h);
    ASSERT_GE(h->tracks.size(), 1u);
    EXPECT_EQ(h->tracks[0], parsed_audio(1));
    const bool number_and_type = cut >= second_at + type_header_end;
    ASSERT_EQ(h->tracks.size(), number_and_type ? 2u : 1u);
    if (number_and_type) {
      // Only the number is compared: the type may have lost its payload, and codec and language
      // may be cut or absent, depending on the cut.
      EXPECT_EQ(h->tracks[1].number, 2u);
    }
  }
}

// A Tracks element that starts inside the bytes but ends beyond them already
// gives a header, so the probe needs no second request for it.
TEST(MatroskaHeader, TracksRunningPastTheBytes) {
  const std::string full = w::front({audio(1), audio(2)});
  // Removes the last two letters of the second entry's language. Its number and type are whole, so
  // the entry is still listed; its shortened language is not compared.
  auto h = mkv::parse_matroska_header(std::string_view(full).substr(0, full.size() - 2));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tracks.size(), 2u);
}

// ---- the fields of one entry ------------------------------------------------------------

struct EntryCase {
  const char* name;
  std::string entry;  // the TrackEntry's bytes
  // No value means the entry is left out of the list. The header itself must still be returned.
  std::optional<MatroskaTrack> expected;
};

// Takes raw children, so a case can repeat, reorder or break them, which w::track_entry cannot do.
std::string entry_of(std::string_view children) { return w::el(0xAE, children); }

std::vector<EntryCase> entry_cases() {
  const std::string num = w::uint_el(0xD7, 5);
  const std::string sub = w::uint_el(0x83, 17);
  std::vector<EntryCase> c;
  // Absent children differ by field: the codec becomes an empty string, language and name stay
  // without a value, and the default flag is true.
  c.push_back({"number and type only", entry_of(num + sub), MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, true}});
  c.push_back({"no TrackNumber", entry_of(sub + w::el(0x86, "S_TEXT/UTF8")), std::nullopt});
  c.push_back({"no TrackType", entry_of(num + w::el(0x86, "S_TEXT/UTF8")), std::nullopt});
  // What counts is that the element is there, not its value: an empty TrackNumber gives 0 and
  // keeps the entry, while a missing one drops it.
  c.push_back({"empty TrackNumber reads 0", entry_of(w::el(0xD7, "") + sub),
               MatroskaTrack{0, 17, "", std::nullopt, std::nullopt, true}});
  c.push_back({"TrackType in two bytes 00 11", entry_of(num + w::el(0x83, std::string("\x00\x11", 2))),
               MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, true}});
  // 0x0102 is 258, and its lowest 8 bits give 2. The value is cut down, not rejected.
  c.push_back({"TrackType keeps its lowest 8 bits", entry_of(num + w::el(0x83, std::string("\x01\x02", 2))),
               MatroskaTrack{5, 2, "", std::nullopt, std::nullopt, true}});
  c.push_back({"empty TrackType reads 0", entry_of(num + w::el(0x83, "")),
               MatroskaTrack{5, 0, "", std::nullopt, std::nullopt, true}});
  c.push_back({"FlagDefault 0", entry_of(num + sub + w::uint_el(0x88, 0)),
               MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, false}});
  // An empty FlagDefault reads as 0 and so as false, unlike an absent one, which is true.
  c.push_back({"FlagDefault empty", entry_of(num + sub + w::el(0x88, "")),
               MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, false}});
  c.push_back({"FlagDefault 1", entry_of(num + sub + w::uint_el(0x88, 1)),
               MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, true}});
  // LanguageIETF is written first on purpose: a Language that comes after it must not overwrite
  // it, so the choice goes by element and not by order.
  c.push_back({"LanguageIETF over Language", entry_of(num + sub + w::el(0x22B59D, "en-US") + w::el(0x22B59C, "eng")),
               MatroskaTrack{5, 17, "", "en-US", std::nullopt, true}});
  c.push_back({"Language alone", entry_of(num + sub + w::el(0x22B59C, "fre")),
               MatroskaTrack{5, 17, "", "fre", std::nullopt, true}});
  // Holds for the number as well as the name: the closing TrackNumber turns 5 into 6.
  c.push_back({"a repeated child takes its last value",
               entry_of(num + sub + w::el(0x536E, "first") + w::el(0x536E, "second") + w::uint_el(0xD7, 6)),
               MatroskaTrack{6, 17, "", std::nullopt, "second", true}});
  c.push_back({"Name of 250 characters keeps 200", entry_of(num + sub + w::el(0x536E, std::string(250, 'n'))),
               MatroskaTrack{5, 17, "", std::nullopt, std::string(200, 'n'), true}});
  // Without the tab and the NULs, A, B and 199 times c make 201 characters, and the limit of 200
  // takes one c. The explicit length 4 keeps the NUL inside the literal.
  c.push_back({"NUL and TAB go before the count",
               entry_of(num + sub + w::el(0x536E, std::string("\tA\0B", 4) + std::string(199, 'c') + std::string(3, '\0'))),
               MatroskaTrack{5, 17, "", std::nullopt, "AB" + std::string(198, 'c'), true}});
  c.push_back({"invalid UTF-8 in CodecID", entry_of(num + sub + w::el(0x86, "S_\xFFTEXT")),
               MatroskaTrack{5, 17, "S_\xEF\xBF\xBDTEXT", std::nullopt, std::nullopt, true}});
  // The Name states 40 bytes but only 5 are left in the entry. Those 5 become the name, and the
  // fields before it are unaffected.
  c.push_back({"a child running past the entry is read as far as it goes",
               entry_of(num + sub + w::el(0x86, "S_TEXT/ASS") + w::id(0x536E) + w::size(40) + "short"),
               MatroskaTrack{5, 17, "S_TEXT/ASS", std::nullopt, "short", true}});
  c.push_back({"a child header cut by the entry's end ends it with what was read",
               entry_of(num + sub + w::el(0x86, "S_TEXT/ASS") + w::id(0x22B59C)),
               MatroskaTrack{5, 17, "S_TEXT/ASS", std::nullopt, std::nullopt, true}});
  // 0x00 cannot begin an ID, so the reader has no way to find the next child, and the well-formed
  // Name behind it is never reached.
  c.push_back({"a child of 0x00 ends the entry", entry_of(num + sub + std::string(1, '\0') + w::el(0x536E, "lost")),
               MatroskaTrack{5, 17, "", std::nullopt, std::nullopt, true}});
  return c;
}

TEST(MatroskaHeader, EntryFields) {
  for (const auto& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    // Without an Info element, and with the entry as the sole child of Tracks, so what is listed
    // depends on this entry alone.
    const std::string bytes = w::ebml_header() + w::segment(w::el(kTracksId, c.entry));
    auto h = mkv::parse_matroska_header(bytes);
    ASSERT_TRUE(h);
    if (!c.expected) {
      EXPECT_TRUE(h->tracks.empty());
      continue;
    }
    ASSERT_EQ(h->tracks.size(), 1u);
    EXPECT_EQ(h->tracks[0], *c.expected);
  }
}

// ---- VINTs ----------------------------------------------------------------------------------

TEST(Ebml, SizesAndIds) {
  namespace e = mkv::ebml;
  auto size_of = [](std::string s) { return e::read_size(e::bytes_of(s), s.size()); };
  auto id_of = [](std::string s) { return e::read_id(e::bytes_of(s), s.size()); };
  EXPECT_EQ(size_of("\x81").value, 1u);
  EXPECT_TRUE(size_of("\xFF").unknown);
  // The two-byte form has 14 value bits; 0x7FFF sets all of them and means unknown. One less,
  // 0x7FFE, is the ordinary value 0x3FFE once the marker is removed.
  EXPECT_TRUE(size_of("\x7F\xFF").unknown);
  EXPECT_FALSE(size_of("\x7F\xFE").unknown);
  EXPECT_EQ(size_of("\x7F\xFE").value, 0x3FFEu);
  EXPECT_TRUE(size_of(w::unknown_size(8)).unknown);
  EXPECT_EQ(size_of(w::size((std::uint64_t{1} << 56) - 2, 8)).value, (std::uint64_t{1} << 56) - 2);
  // Invalid and incomplete must stay apart. No further byte can repair a leading 0x00, whereas
  // 0x40 announces two bytes and only lacks the second.
  EXPECT_EQ(size_of(std::string(1, '\0')).status, e::Vint::Status::invalid);
  EXPECT_EQ(size_of("\x40").status, e::Vint::Status::incomplete);
  EXPECT_EQ(size_of("").status, e::Vint::Status::incomplete);
  EXPECT_EQ(id_of("\x1A\x45\xDF\xA3").value, 0x1A45DFA3u);
  // An ID keeps its marker bit. Read as a size, the same byte would give 0x2E.
  EXPECT_EQ(id_of("\xAE").value, 0xAEu);
  EXPECT_EQ(id_of("\x1A\x45").status, e::Vint::Status::incomplete);
  // Nine bytes do not fit into 64 bits: the leading 0x01 is shifted out and the last eight bytes
  // remain.
  EXPECT_EQ(e::read_uint(e::bytes_of("\x01\x02\x03\x04\x05\x06\x07\x08\x09"), 9), 0x0203040506070809u);
}

// ---- text --------------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  bool is_ass;
  std::string payload;
  // No value means the payload yields no text to show. An empty string is never expected in its
  // place.
  std::optional<std::string> expected;
};

TEST(SubtitleText, Cases) {
  // ASS text starts after the eighth comma, so later commas belong to it. A block ends at the
  // first closing brace and does not nest: x{a{b}y gives xy. ASS text is trimmed at both ends, the
  // no-break space from \h included, while plain text loses white space only at its end, so its
  // indentation survives.
  const std::vector<TextCase> cases = {
      {"ASS override and line break", true, w::ass_event("{\\i1}Hello\\Nworld"), "Hello\nworld"},
      {"ASS commas in the text stay", true, w::ass_event("Hi, there"), "Hi, there"},
      {"ASS with seven commas", true, "0,0,Default,,0,0,0", std::nullopt},
      {"ASS with only an override block", true, w::ass_event("{\\pos(10,10)}"), std::nullopt},
      {"ASS \\h inside", true, w::ass_event("a\\hb"), "a\xC2\xA0" "b"},
      {"ASS \\h at both ends is trimmed", true, w::ass_event("\\hmid\\h"), "mid"},
      {"ASS \\n is a space", true, w::ass_event("soft\\nbreak"), "soft break"},
      {"ASS unclosed block drops the rest", true, w::ass_event("kept{\\b1 lost"), "kept"},
      {"ASS lone closing brace", true, w::ass_event("a}b"), "ab"},
      {"ASS brace inside a block", true, w::ass_event("x{a{b}y"), "xy"},
      {"ASS empty text", true, w::ass_event("  "), std::nullopt},
      {"UTF-8 CR LF and lone CR", false, "Line1\r\nLine2\r", "Line1\nLine2"},
      {"UTF-8 leading spaces stay", false, "  indented  \n", "  indented"},
      {"UTF-8 only spaces and line ends", false, " \r\n \n", std::nullopt},
      {"UTF-8 empty", false, "", std::nullopt},
      {"UTF-8 invalid bytes", false, "caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"UTF-8 trailing no-break space is white space", false, "end\xC2\xA0", "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mkv::subtitle_text(c.is_ass, c.payload), c.expected);
  }
}

TEST(SubtitleText, LossyUtf8ReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that is valid so far but cut off gives one replacement. Where the second byte can
  // never follow the lead, as 80 after F0, the lead is replaced alone and each following byte is
  // judged anew, so F0 80 80 gives three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},                 // a cut-off sequence is one
      {"\xF0\x80\x80", r + r + r},         // overlong lead: each byte
      {"\xED\xA0\x80", r + r + r},         // surrogate
      {"\xC0\xAF", r + r},
      {"\xE2\x82x", r + "x"},              // the breaking byte starts anew
      {"\x80", r},
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mkv::decode_utf8_lossy(in), out);
}

TEST(SubtitleText, StripControlChars) {
  const std::string printable(250, 'p');
  // The tab and the line feed are removed before counting: 4 letters of the name and 196 of the
  // 250 p make up the 200.
  EXPECT_EQ(mkv::strip_control_chars("\tname\n" + printable, 200), "name" + std::string(196, 'p'));
  // C1 controls go; the no-break space (U+00A0) and others stay; the limit counts characters.
  EXPECT_EQ(mkv::strip_control_chars("a\xC2\x85" "b\xC2\x9F\xC2\xA0\x7F\xC3\xA9", 10), "ab\xC2\xA0\xC3\xA9");
  // Three characters of two bytes each; a limit of 2 keeps four bytes, so a cut never falls inside
  // a character.
  EXPECT_EQ(mkv::strip_control_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace

// ---- where the track entries lie ------------------------------------------------------------

namespace {

// Where each TrackEntry of `list` begins in w::front(list): after the EBML
// header, the Segment's 12-byte head, Info, and the Tracks element's head.
std::vector<std::uint64_t> entry_offsets(const std::vector<w::Track>& list) {
  const std::string tracks = w::tracks(list);
  std::string entries;
  for (const auto& t : list) entries += w::track_entry(t);
  // The difference of the two sizes is the Tracks ID plus its size field, whose width grows with
  // the list. For the three tracks of the test below: 28 + 12 + 22 + 5 = 67, and with entries of
  // 27 and 33 bytes the next ones begin at 94 and 127.
  std::uint64_t at = w::ebml_header().size() + 12 + w::info(1000000).size() + (tracks.size() - entries.size());
  std::vector<std::uint64_t> out;
  for (const auto& t : list) {
    out.push_back(at);
    at += w::track_entry(t).size();
  }
  return out;
}

std::vector<std::uint64_t> offsets_of(const mkv::FrontTrackEntries& found) {
  std::vector<std::uint64_t> out;
  for (const auto& e : found.entries) out.push_back(e.offset);
  return out;
}

}  // namespace

TEST(LocateTrackEntries, IncompleteUntilTheTracksElementIsWholeThenTheSameAnswer) {
  const std::vector<w::Track> list = {audio(1), {2, 17, "S_TEXT/UTF8", "eng", std::nullopt, std::nullopt, std::nullopt},
                                      {3, 17, "S_TEXT/ASS", "fre", std::nullopt, std::nullopt, std::nullopt}};
  const std::string front = w::front(list);
  // The Cluster adds bytes behind the Tracks element, so the loop also covers prefixes longer than
  // the front, where the answer must not change.
  const std::string bytes = front + w::cluster(0, w::simple_block(1, 0, "x"));
  const auto want = entry_offsets(list);
  // Checks the computed offsets against the bytes themselves first, so a mistake in entry_offsets
  // is not taken for one in the reader.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(front[want[i]]), 0xAE) << i;

  // However much of the file has arrived, the answer is either "more bytes"
  // or the one answer, and it comes exactly when the Tracks element is whole.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    const auto found = mkv::locate_track_entries(std::string_view(bytes).substr(0, n));
    // The front ends with the last byte of Tracks, so its size is the exact turning point.
    // parse_matroska_header is more lenient and already lists entries from a Tracks that is cut.
    EXPECT_EQ(found.complete, n >= front.size());
    if (!found.complete) {
      // An unfinished answer carries no partial list, even when the first entries have arrived
      // whole.
      EXPECT_TRUE(found.entries.empty());
      continue;
    }
    EXPECT_EQ(offsets_of(found), want);
    ASSERT_EQ(found.entries.size(), 3u);
    EXPECT_EQ(found.entries[1].track.codec, "S_TEXT/UTF8");
    EXPECT_EQ(found.entries[2].track.number, 3u);
  }
}

TEST(LocateTrackEntries, DecidedWithoutEntriesWhenNoTracksCanCome) {
  const std::string head = w::ebml_header();
  const std::string one = w::tracks({audio(1)});
  struct Case {
    const char* name;
    std::string bytes;
    // True means more bytes cannot change the answer, also when nothing was found; false asks for
    // more of the file.
    bool complete;
    std::size_t entries;
  };
  // What decides is whether a Tracks may still come. An element of unknown size has no end to skip
  // to, so the answer is final. One that states 1 << 20 bytes has an end beyond the input, so more
  // bytes are needed; the Tracks written after it lies inside its stated payload and is not read.
  // A Tracks of unknown size gives no entries here, although parse_matroska_header reads them.
  const std::vector<Case> cases = {
      {"nothing yet", "", false, 0},
      {"not Matroska", "RIFF....WAVEfmt ", true, 0},
      {"first byte 0x00", std::string(8, '\0'), true, 0},
      {"a Void before the Segment", head + w::void_el(4) + w::segment(one), true, 0},
      {"a Cluster before any Tracks", head + w::segment(w::cluster(0, "") + one), true, 0},
      {"an element of unknown size first", head + w::segment(w::el_unknown(0x1254C367, "") + one), true, 0},
      {"a Tracks of unknown size", head + w::segment(w::el_unknown(kTracksId, w::track_entry(audio(1)))), true, 0},
      {"a large element before Tracks, not yet past", head + w::segment(w::el_sized(0x1941A469, 1 << 20, "ab") + one),
       false, 0},
      {"Info and a Void before Tracks", head + w::segment(w::info(1000000) + w::void_el(300) + one), true, 1},
      {"a Segment of unknown size", head + w::segment_unknown(one), true, 1},
      {"an entry without a number is left out", head + w::segment(w::tracks({{std::nullopt, 17, "S_TEXT/UTF8"}, audio(2)})),
       true, 1},
      {"a TrackEntry of unknown size ends the list",
       head + w::segment(w::el(kTracksId, w::track_entry(audio(1)) + w::el_unknown(0xAE, w::uint_el(0xD7, 2)))), true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = mkv::locate_track_entries(c.bytes);
    EXPECT_EQ(found.complete, c.complete);
    EXPECT_EQ(found.entries.size(), c.entries);
  }
}
