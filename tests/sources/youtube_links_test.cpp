// YouTube links: what the user may paste, and what is no video link.
#include <gtest/gtest.h>

#include "sources/sources.h"

TEST(YouTubeLinks, TakesTheVideoIdFromEveryKnownForm) {
  const std::string id = "dQw4w9WgXcQ";
  struct Case {
    std::string link;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"https://youtu.be/" + id, id},
      {"youtu.be/" + id + "?t=42", id},
      {"https://www.youtube.com/watch?v=" + id, id},
      {"https://www.youtube.com/watch?v=" + id + "&list=PL123", id},
      {"https://m.youtube.com/watch?feature=share&v=" + id, id},
      {"https://www.youtube.com/shorts/" + id, id},
      {"https://www.youtube.com/embed/" + id + "?autoplay=1", id},
      {"https://www.youtube.com/live/" + id + "/more", id},
      {"youtube.com/v/" + id + "#x", id},
      {"https://www.youtube-nocookie.com/embed/" + id, id},
      {"  \r\n\thttps://youtu.be/" + id + " \n", id},       // blanks around it
      {"HTTPS://WWW.YOUTUBE.COM/watch?v=" + id, id},         // scheme and host in capitals
      {"ftp://youtu.be/" + id, id},                          // any scheme
      {"https://www.youtube.com/shorts/" + id + "?v=bad", id},  // a bad v= falls back to the path
      {"https://notyoutube.com/watch?v=" + id, id},          // the host's last characters decide
      {"https://www.youtube.com/Shorts/" + id, ""},          // path prefixes are case-sensitive
      {id, ""},                                              // no "/" at all
      {"https://www.youtube.com/watch?list=PL123", ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", ""},    // 10 characters
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", ""},  // 12 characters
      {"https://www.youtube.com/watch?v=dQw4w9.gXcQ", ""},
      {"https://www.youtube.com/watch?v=dQw4w9\xC3\xA9XcQ", ""},
      {"https://youtu.be/shorts/" + id, ""},                 // after the short host the path is the id
      {"https://vimeo.com/" + id, ""},
      {"", ""},
      {"://", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(webbg::VideoIdFromLink(c.link), c.id) << c.link;
}

TEST(YouTubeLinks, CutsTheIdAtTheFirstSeparator) {
  EXPECT_EQ(webbg::CutVideoId("abcdefghijk?x"), "abcdefghijk");
  EXPECT_EQ(webbg::CutVideoId("abc-efg_ijk#t"), "abc-efg_ijk");
  EXPECT_EQ(webbg::CutVideoId("abcdefghij"), "");
  EXPECT_EQ(webbg::CutVideoId(""), "");
}
