#include "audio/streamaddress.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "audio/bass.h"

namespace {

using netstream::TAddressChain;

TEST(StreamAddress, OnlyHttpAndHttpsAreAccepted) {
  struct Case {
    std::string_view address;
    int error;
  };
  const Case cases[] = {
      {"http://radio.test/stream", BASS_OK},
      {"HTTPS://Radio.test:8443/live?x=1#f", BASS_OK},
      {"http://127.0.0.1:8000", BASS_OK},
      {"http://radio.test?x", BASS_OK},
      {"http://[::1]:8000/live", BASS_OK},
      {"http://[::1]/live", BASS_OK},
      {"http://user:secret@radio.test/x", BASS_OK},
      {"http://radio.test:65535/", BASS_OK},
      {"http://radio.test/caf\xE9", BASS_OK},  // a play list's own code page

      {"", BASS_ERROR_ADDRESS},
      {"file:///etc/passwd", BASS_ERROR_ADDRESS},
      {"FILE:///etc/passwd", BASS_ERROR_ADDRESS},
      {"ftp://radio.test/x.mp3", BASS_ERROR_ADDRESS},
      {"gopher://radio.test/", BASS_ERROR_ADDRESS},
      {"httpx://radio.test/", BASS_ERROR_ADDRESS},
      {"https:/radio.test", BASS_ERROR_ADDRESS},
      {"http//radio.test", BASS_ERROR_ADDRESS},
      {"radio.test/stream", BASS_ERROR_ADDRESS},
      {"/etc/passwd", BASS_ERROR_ADDRESS},
      {"http://", BASS_ERROR_ADDRESS},
      {"http:///path", BASS_ERROR_ADDRESS},
      {"http://:8000/", BASS_ERROR_ADDRESS},
      {"http://user@/", BASS_ERROR_ADDRESS},
      {"http://radio.test:/x", BASS_ERROR_ADDRESS},
      {"http://radio.test:0/", BASS_ERROR_ADDRESS},
      {"http://radio.test:65536/", BASS_ERROR_ADDRESS},
      {"http://radio.test:000080/", BASS_ERROR_ADDRESS},
      {"http://radio.test:8a/", BASS_ERROR_ADDRESS},
      {"http://[::1/", BASS_ERROR_ADDRESS},
      {"http://[::1]x/", BASS_ERROR_ADDRESS},
      {"http://[]/", BASS_ERROR_ADDRESS},
      {"http://radio.test/a b", BASS_ERROR_ADDRESS},
      {" http://radio.test/", BASS_ERROR_ADDRESS},
      {"http://radio.test/\r\nX-Injected: 1", BASS_ERROR_ADDRESS},
      {std::string_view("http://radio.test/\0.mp3", 23), BASS_ERROR_ADDRESS},
      {"http://radio.test/\x7F", BASS_ERROR_ADDRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(netstream::CheckStreamAddress(c.address), c.error);
  }

  const std::string prefix = "http://radio.test/";
  const std::string longest =
      prefix + std::string(netstream::kMaxAddressBytes - prefix.size(), 'a');
  EXPECT_EQ(netstream::CheckStreamAddress(longest), BASS_OK);
  EXPECT_EQ(netstream::CheckStreamAddress(longest + "a"), BASS_ERROR_ADDRESS);
}

// What a play list line may be when it is cut short or broken: a web address that names no
// host can name no station. Anything else is left for the address rule to judge.
TEST(StreamAddress, WebAddressesWithoutAHost) {
  struct Case {
    std::string_view address;
    bool hostless;
  };
  const Case cases[] = {
      {"http://", true},
      {"HTTPS://", true},
      {"http:///live", true},
      {"http://:8000/", true},
      {"http://user@/x", true},
      {"http://?x", true},
      {"http://[::1", true},
      {"http:", true},
      {"http:/live", true},
      {"https:live.mp3", true},

      {"http://a", false},
      {"http://1", false},  // cut short, yet whole as an address
      {"http://radio.test:8000/live", false},
      {"http://[::1]/", false},
      {"http://radio.test:0/", false},  // a host; the port is the address rule's to refuse
      {"file:///etc/passwd", false},
      {"ftp://", false},
      {"live.mp3", false},
      {"/live", false},
      {"//radio.test/live", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(netstream::IsHostlessWebAddress(c.address), c.hostless);
  }
}

TEST(StreamAddress, ResolveAgainstBase) {
  struct Case {
    std::string_view base;
    std::string_view reference;
    std::string_view resolved;
  };
  const Case cases[] = {
      {"http://a.test/dir/list.pls", "https://b.test/live", "https://b.test/live"},
      {"http://a.test/dir/list.pls", "file:///etc/passwd", "file:///etc/passwd"},
      {"https://a.test/dir/list.pls", "//b.test/live", "https://b.test/live"},
      {"http://a.test:8000/dir/list.pls?x=1", "/live", "http://a.test:8000/live"},
      {"http://a.test/dir/list.pls?x=1#top", "live.mp3", "http://a.test/dir/live.mp3"},
      {"http://a.test/dir/", "live.mp3", "http://a.test/dir/live.mp3"},
      {"http://a.test", "live.mp3", "http://a.test/live.mp3"},
      {"http://a.test?q=/x/", "live.mp3", "http://a.test/live.mp3"},
      {"http://a.test/dir/list.pls?x=1", "?y=2", "http://a.test/dir/list.pls?y=2"},
      {"http://a.test", "?y=2", "http://a.test/?y=2"},
      {"http://a.test/dir/list.pls", "../up.mp3", "http://a.test/dir/../up.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " + " << c.reference);
    EXPECT_EQ(netstream::ResolveAddress(c.base, c.reference), c.resolved);
  }
}

TEST(StreamAddress, ChainBoundsRedirectsAndPlaylists) {
  TAddressChain chain;
  EXPECT_EQ(chain.Redirect("http://a.test/"), BASS_ERROR_ADDRESS) << "no Start yet";
  EXPECT_EQ(chain.Start("file:///etc/passwd"), BASS_ERROR_ADDRESS);
  EXPECT_EQ(chain.Redirect("http://a.test/"), BASS_ERROR_ADDRESS) << "Start failed";

  ASSERT_EQ(chain.Start("http://a.test/station"), BASS_OK);
  for (int hop = 1; hop <= netstream::kMaxRedirects; ++hop) {
    SCOPED_TRACE(hop);
    // Alternating schemes: a redirect from https to http and back is allowed.
    const std::string next =
        (hop % 2 ? "https://" : "http://") + std::string("b.test/") + std::to_string(hop);
    ASSERT_EQ(chain.Redirect(next), BASS_OK);
    EXPECT_EQ(chain.current(), next);
  }
  const std::string last = chain.current();
  EXPECT_EQ(chain.Redirect("http://c.test/"), BASS_ERROR_REDIRECT);
  EXPECT_EQ(chain.current(), last);
  EXPECT_EQ(chain.redirects(), netstream::kMaxRedirects);

  // Play lists have their own bound, so a redirect-heavy station can still name its stream.
  for (int hop = 1; hop <= netstream::kMaxPlaylistHops; ++hop) {
    ASSERT_EQ(chain.FollowPlaylist("list" + std::to_string(hop) + ".pls"), BASS_OK);
  }
  EXPECT_EQ(chain.current(), "https://b.test/list3.pls");
  EXPECT_EQ(chain.FollowPlaylist("http://c.test/"), BASS_ERROR_REDIRECT);

  // Start begins a new open with fresh counts.
  ASSERT_EQ(chain.Start("http://a.test/station"), BASS_OK);
  EXPECT_EQ(chain.redirects(), 0);
  EXPECT_EQ(chain.Redirect("/moved"), BASS_OK);
  EXPECT_EQ(chain.current(), "http://a.test/moved");
}

TEST(StreamAddress, RefusedHopsLeaveTheChainWhereItWas) {
  const std::string_view refused[] = {
      "",
      "file:///etc/passwd",
      "ftp://a.test/x",
      "C:\\Music\\song.mp3",
      "mailto:x@a.test",
      "http://a.test/with space",
      "http://:0/",
  };
  for (std::string_view hop : refused) {
    SCOPED_TRACE(hop);
    TAddressChain chain;
    ASSERT_EQ(chain.Start("https://a.test/dir/station"), BASS_OK);
    EXPECT_EQ(chain.Redirect(hop), BASS_ERROR_ADDRESS);
    EXPECT_EQ(chain.FollowPlaylist(hop), BASS_ERROR_ADDRESS);
    EXPECT_EQ(chain.current(), "https://a.test/dir/station");
    EXPECT_EQ(chain.redirects(), 0);
    EXPECT_EQ(chain.playlistHops(), 0);
  }
}

}  // namespace
