// Feeds arbitrary text to the HLS play list reader, in memory: the first line is the address the
// list came from (and the Content-Type for the HLS test), the rest the list. Whatever the list
// says, every address kept is an http or https address that passes the address rule, the kept
// entries stay within their bound, sequence numbers rise, the chosen variant holds audio and is
// within the throughput (or the lowest), and the segments still owed come after the last handled.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/asciitext.h"
#include "audio/bass.h"
#include "audio/hlsplaylist.h"
#include "audio/streamaddress.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzz::Check;

void CheckAddress(const std::string& uri) {
  Check(netstream::StartsWithNoCase(uri, "http://") || netstream::StartsWithNoCase(uri, "https://"),
        "a kept address that is not http or https");
  Check(netstream::CheckStreamAddress(uri) == BASS_OK, "a kept address the address rule refuses");
}

// A variant counts as audio when its lowered codecs text is empty or contains mp4a or mp3
// anywhere. For example, "AVC1.42E01E,MP4A.40.2" passes, but "avc1.42e01e" alone does not.
bool HoldsAudio(const netstream::THlsVariant& v) {
  std::string lower;
  for (char c : v.codecs) lower += netstream::LowerAscii(c);
  return lower.empty() || lower.find("mp4a") != std::string::npos ||
         lower.find("mp3") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a line break, nl is npos, so the whole input becomes the address and the list text
  // stays empty.
  const std::size_t nl = input.find('\n');
  const std::string_view address = input.substr(0, nl);
  const std::string_view text =
      nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  // Run on every input for its own checks; its answer is not used.
  netstream::IsHlsPlayList(address, text);

  // The list is parsed twice: once against the fuzzed address and once against a fixed valid base.
  // This way, relative entries are resolved against an acceptable base at least once.
  for (std::string_view base : {address, std::string_view("http://127.0.0.1:8000/a/b.m3u8")}) {
    netstream::THlsPlayList list;
    const netstream::THlsError error = netstream::ParseHlsPlayList(base, text, &list);
    Check(netstream::HlsErrorText(error) != nullptr, "an error without a text");
    if (text.size() > netstream::kMaxHlsPlayListBytes) {
      Check(error == netstream::THlsError::kTooLarge, "a list over the bound was read");
    }
    // A refused list must come back with no variants, audio or segments, and the remaining checks
    // are skipped for it.
    if (error != netstream::THlsError::kNone) {
      Check(list.variants.empty() && list.audio.empty() && list.segments.empty(),
            "a refused list with entries");
      continue;
    }
    Check(list.variants.size() <= netstream::kMaxHlsEntries &&
              list.audio.size() <= netstream::kMaxHlsEntries &&
              list.segments.size() <= netstream::kMaxHlsEntries,
          "more entries than the bound");
    // A master list holds no segments, and a media list holds neither variants nor audio
    // renditions.
    Check(list.isMaster ? list.segments.empty() : list.variants.empty() && list.audio.empty(),
          "a list that is master and media at once");
    for (const auto& v : list.variants) CheckAddress(v.uri);
    for (const auto& a : list.audio) {
      // An audio rendition may have no address; only the addresses present are checked.
      if (!a.uri.empty()) CheckAddress(a.uri);
    }
    for (std::size_t i = 0; i < list.segments.size(); ++i) {
      CheckAddress(list.segments[i].uri);
      Check(list.segments[i].duration >= 0, "a negative duration");
      // Every segment's number is at least mediaSequence, and each is strictly above the one
      // before it.
      Check(list.segments[i].sequence >= list.mediaSequence, "a segment before the first number");
      if (i > 0) {
        Check(list.segments[i].sequence > list.segments[i - 1].sequence, "numbers not rising");
      }
    }

    // Throughput and last handled number from the input, so that both vary with it.
    std::uint64_t seed = 0;
    // The seed comes from up to eight input bytes in machine byte order; a shorter input leaves
    // the remaining bytes zero.
    std::memcpy(&seed, data, std::min<std::size_t>(size, sizeof seed));
    // One seed in three gives a throughput of 0. Otherwise the seed's top 24 bits give it, so it
    // stays below 2^24.
    const std::uint64_t throughput = seed % 3 == 0 ? 0 : seed >> 40;
    const auto choice = netstream::ChooseHlsVariant(list, throughput);
    bool anyAudio = false;
    const netstream::THlsVariant* lowest = nullptr;
    for (const auto& v : list.variants) {
      if (!HoldsAudio(v)) continue;
      anyAudio = true;
      // lowest ends as the audio variant with the least bandwidth; on a tie, the earlier one
      // stays.
      if (!lowest || v.bandwidth < lowest->bandwidth) lowest = &v;
    }
    Check(choice.has_value() == anyAudio, "a choice without audio, or none with it");
    if (choice) {
      Check(choice->variant < list.variants.size(), "a choice past the variants");
      const netstream::THlsVariant& v = list.variants[choice->variant];
      Check(HoldsAudio(v), "a chosen variant without audio we decode");
      // The 2^60 bound keeps throughput * 8 from overflowing. A chosen bandwidth above that
      // product passes only when it equals the lowest audio variant's.
      if (throughput != 0 && throughput < (std::uint64_t{1} << 60)) {
        Check(v.bandwidth <= throughput * 8 || v.bandwidth == lowest->bandwidth,
              "a variant the connection cannot keep up with");
      }
      // The chosen address must be the variant's own or belong to an audio rendition of the
      // variant's audioGroup.
      bool known = choice->uri == v.uri;
      for (const auto& a : list.audio)
        known = known || (a.groupId == v.audioGroup && a.uri == choice->uri);
      Check(known, "a chosen address that is neither the variant's nor its group's");
      CheckAddress(choice->uri);
    }

    // Odd seeds set the last handled number to mediaSequence plus 0 to 63; even seeds leave it
    // unset.
    const std::optional<std::uint64_t> last =
        seed % 2 == 0 ? std::nullopt : std::optional<std::uint64_t>(list.mediaSequence + seed % 64);
    const netstream::THlsPending pending = netstream::PendingHlsSegments(list, last);
    Check(pending.segments.size() <= list.segments.size(), "more owed than listed");
    // The owed segments must be a tail of the list, and skip counts the listed segments left out
    // in front of them.
    const std::size_t skip = list.segments.size() - pending.segments.size();
    for (std::size_t i = 0; i < pending.segments.size(); ++i) {
      Check(pending.segments[i].sequence == list.segments[skip + i].sequence,
            "owed segments that are not the list's last ones in order");
      if (last) Check(pending.segments[i].sequence > *last, "an owed segment already handled");
    }
    // The segment just before the owed ones must already be handled, so no unhandled segment was
    // dropped.
    if (last && skip > 0) {
      Check(list.segments[skip - 1].sequence <= *last, "a segment after the last handled left out");
    }
  }
  return 0;
}
