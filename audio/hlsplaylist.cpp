/*
 * Reads HLS play lists and decides what to fetch from them. IsHlsPlayList tells a list apart from
 * other answers by its content type and first bytes; ParseHlsPlayList walks the text once, line by
 * line, holding tag values as pending state that the next address line takes up, and fills either
 * the variants and audio renditions of a master list or a window of the newest segments of a media
 * list. ChooseHlsVariant picks from a master result by measured throughput, and PendingHlsSegments
 * compares a media result's absolute sequence numbers with the last one handled. Addresses that do
 * not resolve to a fetchable http or https address are dropped and counted in droppedAddresses.
 */
#include "audio/hlsplaylist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "audio/asciitext.h"
#include "audio/bass.h"
#include "audio/streamaddress.h"

namespace netstream {

namespace {

// Stripped from the start so that the first line compares equal to "#EXTM3U".
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Sequence numbers above this are refused, so that adding a list's length can never wrap.
constexpr std::uint64_t kMaxMediaSequence = std::uint64_t{1} << 62;

// '\n' is left out because ForEachLine splits on it; '\r' is blank, so a CRLF line trims to the
// same text as an LF one.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view StripBom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

// Calls take(line) for each line, without its line break and surrounding blanks.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
  // take returns false to end the walk early. A last line without a break is still passed, and a
  // trailing '\n' adds no empty line: "a\nb\n" gives take("a"), take("b").
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (!take(Trim(text.substr(0, nl)))) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The value after "TAG:" when `line` is that tag, else nullopt. A tag name must end at the
// colon or the line's end, so that #EXT-X-MEDIA is not read as #EXT-X-MEDIA-SEQUENCE.
std::optional<std::string_view> TagValue(std::string_view line, std::string_view tag) {
  // Example: "#EXT-X-MEDIA-SEQUENCE:5" against tag "#EXT-X-MEDIA" leaves "-SEQUENCE:5", which does
  // not start with ':', so nullopt. A bare tag such as "#EXT-X-ENDLIST" yields an empty value that
  // still has_value().
  if (!line.starts_with(tag)) return std::nullopt;
  line.remove_prefix(tag.size());
  if (line.empty()) return line;
  if (line.front() != ':') return std::nullopt;
  return line.substr(1);
}

// The value of attribute `name` in an attribute list (NAME=VALUE pairs split by commas, a
// quoted value may hold commas), without its quotes; nullopt when it is not there.
std::optional<std::string_view> Attribute(std::string_view list, std::string_view name) {
  // Example: for `A=1,B="x,y",C=3` and name C, A yields 1, B's quoted "x,y" is read past its
  // closing quote and the next comma, then C yields 3. The first matching key wins and keys
  // compare case-sensitively; an unclosed quote takes the rest as its value and ends the list.
  while (!list.empty()) {
    const std::size_t eq = list.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(list.substr(0, eq));
    list.remove_prefix(eq + 1);
    std::string_view value;
    if (!list.empty() && list.front() == '"') {
      const std::size_t close = list.find('"', 1);
      value = list.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      list = close == std::string_view::npos ? std::string_view() : list.substr(close + 1);
      const std::size_t comma = list.find(',');
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    } else {
      const std::size_t comma = list.find(',');
      value = Trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (key == name) return value;
  }
  return std::nullopt;
}

// The whole trimmed text must be digits: from_chars takes no '+' or spaces, and an empty text, a
// '-' or a value too large for 64 bits gives nullopt.
std::optional<std::uint64_t> ReadUnsigned(std::string_view text) {
  text = Trim(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The duration of an #EXTINF value ("<seconds>,<title>"); 0 when unreadable.
double ReadDuration(std::string_view value) {
  // Example: "10.5,Morning news" gives 10.5; "-1", "inf", "nan" or "10s" all give 0.
  value = Trim(value.substr(0, value.find(',')));
  double seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return seconds;
}

// `reference` resolved against the list's address, or empty when the result is not an http or
// https address we may fetch.
std::string ResolveEntry(std::string_view address, std::string_view reference) {
  // An empty reference returns empty, which the callers count as a dropped address.
  if (reference.empty()) return {};
  std::string resolved = ResolveAddress(address, reference);
  if (CheckStreamAddress(resolved) != BASS_OK) return {};
  return resolved;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

bool HoldsDecodableAudio(const THlsVariant& v) {
  // A variant that names no codecs is assumed playable; otherwise "mp4a" or "mp3" must appear
  // somewhere in CODECS, in any case.
  return v.codecs.empty() || ContainsNoCase(v.codecs, "mp4a") || ContainsNoCase(v.codecs, "mp3");
}

// The newest kMaxHlsEntries segments, in a ring while the list is read.
class TSegmentWindow {
 public:
  // Once full, the oldest slot at next_ is overwritten and next_ moves on. With a capacity of 3,
  // adding s0 to s4 leaves [s3, s4, s2] with next_ 2.
  void Add(THlsSegment segment) {
    ++added_;
    if (ring_.size() < kMaxHlsEntries) {
      ring_.push_back(std::move(segment));
      return;
    }
    ring_[next_] = std::move(segment);
    next_ = (next_ + 1) % kMaxHlsEntries;
  }
  std::size_t added() const { return added_; }
  // Rotating at next_ puts the oldest first: [s3, s4, s2] becomes [s2, s3, s4]. The ring is moved
  // out, so this is called once, after the last Add.
  std::vector<THlsSegment> InOrder() {
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(next_), ring_.end());
    return std::move(ring_);
  }

 private:
  std::vector<THlsSegment> ring_;
  std::size_t next_ = 0;  // the oldest once the ring is full
  std::size_t added_ = 0;
};

}  // namespace

bool IsHlsPlayList(std::string_view contentType, std::string_view head) {
  // Only the first kHlsSniffBytes are examined, so the tags must appear early.
  head = StripBom(head.substr(0, kHlsSniffBytes));
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  const bool named =
      EqualNoCase(type, "application/vnd.apple.mpegurl") || EqualNoCase(type, "audio/mpegurl");
  // Without a play-list content type the text must start with "#EXTM3U" followed by its end, a
  // blank or a line break, so "#EXTM3UX" is refused.
  if (!named &&
      !(head.starts_with("#EXTM3U") && (head.size() == 7 || IsBlank(head[7]) || head[7] == '\n'))) {
    return false;
  }
  // Even a named list needs a TARGETDURATION or STREAM-INF tag in the head, so a plain station m3u
  // of #EXTINF lines and addresses is not taken for HLS.
  bool found = false;
  ForEachLine(head, [&](std::string_view line) {
    found = TagValue(line, "#EXT-X-TARGETDURATION").has_value() ||
            TagValue(line, "#EXT-X-STREAM-INF").has_value();
    return !found;
  });
  return found;
}

THlsError ParseHlsPlayList(std::string_view address, std::string_view text, THlsPlayList* list) {
  *list = THlsPlayList();
  // The size is checked before the byte order mark is stripped.
  if (text.size() > kMaxHlsPlayListBytes) return THlsError::kTooLarge;
  text = StripBom(text);
  const std::size_t firstBreak = text.find('\n');
  if (Trim(text.substr(0, firstBreak)) != "#EXTM3U") return THlsError::kNotHls;
  text = firstBreak == std::string_view::npos ? std::string_view() : text.substr(firstBreak + 1);

  THlsPlayList out;
  THlsError error = THlsError::kNone;
  bool sawMaster = false;
  bool sawMedia = false;
  bool sawTargetDuration = false;  // required of a media list; a station m3u has none
  bool badSequence = false;
  // What the next URI line is: a variant after #EXT-X-STREAM-INF, otherwise a segment.
  std::optional<THlsVariant> pendingVariant;
  double pendingDuration = 0;
  bool pendingDiscontinuity = false;
  // Counted before the address is checked, so a dropped segment still takes up its number and the
  // kept ones keep the server's numbering.
  std::uint64_t segmentLines = 0;  // every segment line, kept or not: it has its number
  TSegmentWindow window;

  ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return true;
    if (line.front() == '#') {
      if (!line.starts_with("#EXT")) return true;  // a comment
      if (auto v = TagValue(line, "#EXT-X-STREAM-INF")) {
        sawMaster = true;
        THlsVariant variant;
        // A missing or unreadable BANDWIDTH becomes 0, which ChooseHlsVariant ranks lowest.
        variant.bandwidth = ReadUnsigned(Attribute(*v, "BANDWIDTH").value_or("")).value_or(0);
        variant.codecs = std::string(Attribute(*v, "CODECS").value_or(""));
        variant.hasResolution = Attribute(*v, "RESOLUTION").has_value();
        variant.audioGroup = std::string(Attribute(*v, "AUDIO").value_or(""));
        pendingVariant = std::move(variant);
      } else if (auto m = TagValue(line, "#EXT-X-MEDIA")) {
        sawMaster = true;
        // Other rendition types are skipped but still mark the list as a master.
        if (Attribute(*m, "TYPE").value_or("") != "AUDIO") return true;
        THlsAudioRendition rendition;
        rendition.groupId = std::string(Attribute(*m, "GROUP-ID").value_or(""));
        rendition.name = std::string(Attribute(*m, "NAME").value_or(""));
        rendition.isDefault = Attribute(*m, "DEFAULT").value_or("") == "YES";
        // A rendition without URI is kept with an empty address, and ChooseHlsVariant then keeps
        // the variant's own address.
        if (auto uri = Attribute(*m, "URI")) {
          rendition.uri = ResolveEntry(address, *uri);
          if (rendition.uri.empty()) {
            ++out.droppedAddresses;
            return true;
          }
        }
        // Checked before adding, so at most kMaxHlsEntries renditions are kept; one more ends the
        // whole parse.
        if (out.audio.size() >= kMaxHlsEntries) {
          error = THlsError::kTooManyEntries;
          return false;
        }
        out.audio.push_back(std::move(rendition));
      } else if (TagValue(line, "#EXT-X-I-FRAME-STREAM-INF")) {
        sawMaster = true;  // pictures only
      } else if (auto t = TagValue(line, "#EXT-X-TARGETDURATION")) {
        sawMedia = true;
        sawTargetDuration = true;
        const std::uint64_t seconds = ReadUnsigned(*t).value_or(0);
        // A target duration too large for int, or unreadable, becomes 0.
        out.targetDuration = seconds <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                 ? static_cast<int>(seconds)
                                 : 0;
      } else if (auto s = TagValue(line, "#EXT-X-MEDIA-SEQUENCE")) {
        sawMedia = true;
        const std::optional<std::uint64_t> sequence = ReadUnsigned(*s);
        // Once any sequence tag is too large, badSequence stays set and the parse ends with
        // kNotHls.
        if (sequence && *sequence > kMaxMediaSequence) badSequence = true;
        out.mediaSequence = sequence && !badSequence ? *sequence : 0;
      } else if (auto d = TagValue(line, "#EXTINF")) {
        sawMedia = true;
        pendingDuration = ReadDuration(*d);
      } else if (TagValue(line, "#EXT-X-DISCONTINUITY")) {
        sawMedia = true;
        pendingDiscontinuity = true;
      } else if (TagValue(line, "#EXT-X-ENDLIST")) {
        sawMedia = true;
        out.ended = true;
      } else if (auto k = TagValue(line, "#EXT-X-KEY")) {
        // Only METHOD=NONE lets the walk continue; any other or a missing METHOD stops it.
        if (Attribute(*k, "METHOD").value_or("") != "NONE") {
          error = THlsError::kEncrypted;
          return false;
        }
      } else if (TagValue(line, "#EXT-X-MAP")) {
        error = THlsError::kFragmentedMp4;
        return false;
      } else if (TagValue(line, "#EXT-X-BYTERANGE")) {
        error = THlsError::kByteRanges;
        return false;
      }
      return true;
    }

    // A URI line.
    if (pendingVariant) {
      pendingVariant->uri = ResolveEntry(address, line);
      if (pendingVariant->uri.empty()) {
        ++out.droppedAddresses;
      } else {
        if (out.variants.size() >= kMaxHlsEntries) {
          error = THlsError::kTooManyEntries;
          return false;
        }
        out.variants.push_back(std::move(*pendingVariant));
      }
      pendingVariant.reset();
      return true;
    }
    sawMedia = true;
    THlsSegment segment;
    // Example: with #EXT-X-MEDIA-SEQUENCE:100 after the first two segments, they still end up as
    // 100 and 101.
    segment.sequence = segmentLines++;  // made absolute at the end: the tag may come late
    segment.duration = pendingDuration;
    segment.discontinuity = pendingDiscontinuity;
    // Reset so the duration and discontinuity apply to this segment only; a segment without
    // #EXTINF gets duration 0.
    pendingDuration = 0;
    pendingDiscontinuity = false;
    segment.uri = ResolveEntry(address, line);
    if (segment.uri.empty()) {
      ++out.droppedAddresses;
    } else {
      window.Add(std::move(segment));
    }
    return true;
  });

  if (error != THlsError::kNone) return error;
  // A list that mixes master and media tags, or a media list without #EXT-X-TARGETDURATION, is
  // refused.
  if (badSequence || (sawMaster && sawMedia) || (!sawMaster && !sawTargetDuration))
    return THlsError::kNotHls;
  out.isMaster = sawMaster;
  if (!out.isMaster) {
    // An ended list longer than the window cannot be played whole, so it fails; a live list keeps
    // its newest segments and counts the older ones dropped.
    if (window.added() > kMaxHlsEntries) {
      if (out.ended) return THlsError::kTooManyEntries;
      out.droppedOldSegments = window.added() - kMaxHlsEntries;
    }
    out.segments = window.InOrder();
    for (THlsSegment& s : out.segments) s.sequence += out.mediaSequence;
  }
  *list = std::move(out);
  return THlsError::kNone;
}

const char* HlsErrorText(THlsError error) {
  switch (error) {
    case THlsError::kNone:
      return "no error";
    case THlsError::kNotHls:
      return "not an HLS play list";
    case THlsError::kTooLarge:
      return "the play list is too large";
    case THlsError::kTooManyEntries:
      return "the play list has too many entries";
    case THlsError::kEncrypted:
      return "the segments are encrypted";
    case THlsError::kFragmentedMp4:
      return "the segments are fragmented MP4";
    case THlsError::kByteRanges:
      return "the segments are byte ranges";
  }
  return "unknown error";
}

std::optional<THlsChoice> ChooseHlsVariant(const THlsPlayList& master,
                                           std::uint64_t bytesPerSecond) {
  // Bits a second the connection carries; no limit when it was not measured.
  const std::uint64_t limit = bytesPerSecond == 0 ? std::numeric_limits<std::uint64_t>::max()
                              : bytesPerSecond > std::numeric_limits<std::uint64_t>::max() / 8
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : bytesPerSecond * 8;
  std::optional<std::size_t> best;    // highest within the limit
  std::optional<std::size_t> lowest;  // for when none is within it
  // Between equal bandwidths, one without pictures carries more of its bits as sound.
  const auto better = [&](std::size_t a, std::size_t b) {
    const THlsVariant& x = master.variants[a];
    const THlsVariant& y = master.variants[b];
    if (x.bandwidth != y.bandwidth) return x.bandwidth > y.bandwidth;
    return !x.hasResolution && y.hasResolution;
  };
  for (std::size_t i = 0; i < master.variants.size(); ++i) {
    const THlsVariant& v = master.variants[i];
    if (!HoldsDecodableAudio(v)) continue;
    // lowest holds the smallest bandwidth, ties broken by better, as the fallback when none fits
    // the limit.
    if (!lowest || master.variants[*lowest].bandwidth > v.bandwidth ||
        (master.variants[*lowest].bandwidth == v.bandwidth && better(i, *lowest))) {
      lowest = i;
    }
    if (v.bandwidth <= limit && (!best || better(i, *best))) best = i;
  }
  // Example: decodable variants at 64000, 128000 and 256000 bits with a limit of 100000 give
  // 64000; with a limit of 50000 none fits, so lowest gives 64000. With no decodable variant the
  // result is nullopt.
  if (!best) best = lowest;
  if (!best) return std::nullopt;

  THlsChoice choice;
  choice.variant = *best;
  choice.uri = master.variants[*best].uri;
  const std::string& group = master.variants[*best].audioGroup;
  if (!group.empty()) {
    // The first rendition of the group is taken, replaced only by the first one marked default.
    const THlsAudioRendition* pick = nullptr;
    for (const THlsAudioRendition& r : master.audio) {
      if (r.groupId != group) continue;
      if (!pick || (r.isDefault && !pick->isDefault)) pick = &r;
    }
    if (pick && !pick->uri.empty()) choice.uri = pick->uri;
  }
  return choice;
}

THlsPending PendingHlsSegments(const THlsPlayList& media,
                               std::optional<std::uint64_t> lastHandled) {
  THlsPending pending;
  const std::vector<THlsSegment>& all = media.segments;
  std::size_t from = 0;
  if (lastHandled) {
    while (from < all.size() && all[from].sequence <= *lastHandled) ++from;
    if (from < all.size() && all[from].sequence > *lastHandled + 1) {
      pending.missed = all[from].sequence - *lastHandled - 1;
    }
  } else if (!media.ended && all.size() > 3) {
    // A first fetch of a live list starts three segments from its end; an ended list, or one of
    // three or fewer, starts at its first segment.
    from = all.size() - 3;
  }
  pending.segments.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  return pending;
}

}  // namespace netstream
