#pragma once
// HTTP Live Streaming play lists, read from text in memory: a master list (the variants of one
// station at several bit rates, and audio renditions) or a media list (the segments to fetch in
// order, a sliding window while the station is live). Every address in a list is resolved
// against the list's own address and kept only when it is http or https, so a list can never
// make the player read a local file. Lists we cannot play (encrypted segments, fragmented MP4,
// byte ranges) are refused with their own reason rather than played wrong.
//
// Threading: no shared state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netstream {

// A longer list is refused; a fetcher reads at most one byte more than this.
inline constexpr std::size_t kMaxHlsPlayListBytes = 1024 * 1024;
// Variants, renditions and segments kept. A live list with more keeps its newest segments; a
// master list or a finished (EXT-X-ENDLIST) list with more is refused.
inline constexpr std::size_t kMaxHlsEntries = 10000;
// IsHlsPlayList looks at no more than this many first bytes.
inline constexpr std::size_t kHlsSniffBytes = 64 * 1024;

// Whether an answer is an HLS play list: its body starts with #EXTM3U (after an optional UTF-8
// byte order mark), or its Content-Type is application/vnd.apple.mpegurl or audio/mpegurl
// (parameters and case ignored), and a line of the first bytes starts with #EXT-X-TARGETDURATION
// or #EXT-X-STREAM-INF. A plain m3u of station addresses is not one. (ParseHlsPlayList still
// refuses a list that does not open with #EXTM3U.)
bool IsHlsPlayList(std::string_view contentType, std::string_view head);

enum class THlsError {
  kNone,
  kNotHls,          // no #EXTM3U line, or a list that is master and media at once
  kTooLarge,        // over kMaxHlsPlayListBytes
  kTooManyEntries,  // a master or finished list over kMaxHlsEntries
  kEncrypted,       // EXT-X-KEY with a METHOD other than NONE: we do not decrypt
  kFragmentedMp4,   // EXT-X-MAP: segments are fragmented MP4, which we do not read
  kByteRanges,      // EXT-X-BYTERANGE: segments are parts of one resource, which we do not fetch
};

struct THlsVariant {
  std::uint64_t bandwidth = 0;  // bits per second, 0 when not given
  std::string codecs;           // as given, empty when absent
  bool hasResolution = false;   // a RESOLUTION attribute: the variant carries video
  std::string audioGroup;       // the AUDIO attribute, empty when absent
  std::string uri;              // absolute http or https
};

// An EXT-X-MEDIA line of TYPE=AUDIO. Without a URI the audio is inside the variant's own stream.
struct THlsAudioRendition {
  std::string groupId;
  std::string name;
  bool isDefault = false;
  std::string uri;  // absolute http or https, or empty
};

struct THlsSegment {
  std::uint64_t sequence = 0;  // the media sequence number
  double duration = 0;         // seconds, from #EXTINF; 0 when missing or unreadable
  bool discontinuity = false;  // a new timeline (and maybe a new encoding) starts here
  std::string uri;             // absolute http or https
};

struct THlsPlayList {
  bool isMaster = false;
  // Master list.
  std::vector<THlsVariant> variants;
  std::vector<THlsAudioRendition> audio;
  // Media list.
  int targetDuration = 0;  // seconds, 0 when missing or unreadable
  std::uint64_t mediaSequence = 0;
  std::vector<THlsSegment> segments;  // in order, sequence numbers rising
  bool ended = false;                 // EXT-X-ENDLIST: no segment will be added
  // Entries whose address was not http or https (or did not resolve to one), left out.
  std::size_t droppedAddresses = 0;
  // Live segments older than the kMaxHlsEntries newest, left out.
  std::size_t droppedOldSegments = 0;
};

// Reads `text`, the body of the list fetched from `address` (after redirects). On kNone *list
// holds the list; otherwise it is left empty.
THlsError ParseHlsPlayList(std::string_view address, std::string_view text, THlsPlayList* list);

// A human readable reason for an error, for logs and status details.
const char* HlsErrorText(THlsError error);

// What a master list's choice fetches.
struct THlsChoice {
  std::size_t variant = 0;  // index into variants
  std::string uri;          // the media list with the audio: a rendition's, or the variant's
};

// The variant to play: among those that hold audio we decode (CODECS names mp4a or mp3, or is
// absent), the one of highest bandwidth, or, when `bytesPerSecond` (a measured throughput) is
// not 0, the one of highest bandwidth that connection keeps up with (the lowest when none
// does). When the variant's AUDIO group has renditions with a URI, the default one's (else the
// first's) list is fetched instead of the variant's. Empty when no variant holds such audio.
std::optional<THlsChoice> ChooseHlsVariant(const THlsPlayList& master,
                                           std::uint64_t bytesPerSecond = 0);

// The segments of a media list still to fetch, in order.
struct THlsPending {
  std::vector<THlsSegment> segments;
  // Sequence numbers between the last handled one and the first of `segments` that the list no
  // longer holds: it moved on past what we had, and we resume at its oldest.
  std::uint64_t missed = 0;
};

// What to fetch after the segment numbered `lastHandled`: every later segment. A list whose
// numbers are all at or below it (a reload that brought nothing new, or a list that started
// again from a low number) gives none; that is how a fetcher tells a reload without progress.
// Without a last handled segment: a finished list from its start, a live one from its third
// segment before the end, so that playing starts near the live edge with a little in hand.
THlsPending PendingHlsSegments(const THlsPlayList& media, std::optional<std::uint64_t> lastHandled);

}  // namespace netstream
