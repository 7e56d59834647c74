#include "utils/url.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/encoding.h"

namespace utils {
namespace {

std::string N(const std::u16string& s) { return WideToUtf8(s); }

TEST(PercentDecode, EscapesAndWhereTheyBreakOff) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a%20b%e9%E9", "a b\xE9\xE9"},
      {"ab%zz%41", "ab"},         // no hex digit after '%'
      {"%4g-rest", "\x04-rest"},  // one digit is enough; both bytes are stepped over
      {"%00x", std::string("\0x", 2)},
      {"%%41", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

// One table for both platforms: WinINet on Windows and our parser elsewhere must agree.
TEST(ParseUrl, HttpAndHttpsUrls) {
  struct Case {
    std::u16string url;
    bool withoutCredentials;
    std::u16string host;
    uint16_t port;
    std::u16string path, canonical;
  } cases[] = {
      {u"https://host:443/x", false, u"host", 443, u"/x", u"https://host/x"},
      {u"http://host", false, u"host", 80, u"/", u"http://host/"},
      {u"http://user:secret@host/p", false, u"host", 80, u"/p", u"http://user:secret@host/p"},
      {u"http://user:secret@host/p", true, u"host", 80, u"/p", u"http://host/p"},
      {u"HTTP://Example.COM/Path", false, u"Example.COM", 80, u"/Path", u"http://Example.COM/Path"},
      {u"http://host?q=1", false, u"host", 80, u"/?q=1", u"http://host/?q=1"},
      {u"http://[::1]:8080/x", false, u"[::1]", 8080, u"/x", u"http://[::1]:8080/x"},
      {u"http://host:65535/x", false, u"host", 65535, u"/x", u"http://host:65535/x"},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    ASSERT_TRUE(ParseUrl(parts, c.url, c.withoutCredentials)) << N(c.url);
    EXPECT_EQ(N(parts.host), N(c.host)) << N(c.url);
    EXPECT_EQ(parts.port, c.port) << N(c.url);
    EXPECT_EQ(N(parts.path), N(c.path)) << N(c.url);
    EXPECT_EQ(parts.secure, c.url.substr(0, 5) == u"https") << N(c.url);
    EXPECT_EQ(N(parts.url), N(c.canonical)) << N(c.url);
    EXPECT_EQ(parts.userName.empty(), c.canonical.find(u'@') == std::u16string::npos);
  }
  UrlParts parts;
  ASSERT_TRUE(ParseUrl(parts, u"http://user:secret@host/p", false));
  EXPECT_EQ(N(parts.userName + u"|" + parts.password), "user|secret");
  for (const char16_t* bad : {u"ftp://host/file", u"not a url", u""})
    EXPECT_FALSE(ParseUrl(parts, bad, false)) << N(bad);
}

#ifndef _WIN32
// Where WinINet's answers are its own quirks (Wine accepts "host:abc" and empty hosts),
// our parser refuses; these are not part of the shared table.
TEST(ParseUrl, OwnParserRefusesMalformedAuthorities) {
  UrlParts parts;
  for (const char16_t* bad :
       {u"http://host:abc/", u"http://host:65536/", u"http:///path", u"http://:8080/x",
        u"http://[::1/x", u"http://[::1]x/", u"http://user@/x", u"http:host/x", u"https:/host/x"}) {
    EXPECT_FALSE(ParseUrl(parts, bad, false)) << N(bad);
    EXPECT_EQ(parts.host, u"");
  }
  std::u16string out;
  EXPECT_FALSE(CreateUrl(out, u"", false, 80, u"/", u"", u""));
}
#endif

TEST(CreateUrl, FromParts) {
  EXPECT_EQ(NormalizePath(u""), u"/");
  EXPECT_EQ(NormalizePath(u"a/b"), u"/a/b");
  EXPECT_EQ(EnsureTrailingSlash(u"a"), u"a/");
  std::u16string out = u"stale";
  ASSERT_TRUE(CreateUrl(out, u"h", false, 0, u"/p", u"", u""));
  EXPECT_EQ(N(out), "http://h/p");
  ASSERT_TRUE(CreateUrl(out, u"h", true, 8443, u"/a b", u"u", u"pw"));
  EXPECT_EQ(N(out), "https://u:pw@h:8443/a b");
  ASSERT_TRUE(CreateUrl(out, u"h", false, 81, u"/", u"u", u""));
  EXPECT_EQ(N(out), "http://u@h:81/");
}

TEST(UrlCombine, ParsedAndPlainBases) {
  struct Case {
    std::u16string base, relative;
    bool withoutCredentials;
    std::u16string result;
  } cases[] = {
      {u"http://example.com/base", u"page.html", true, u"http://example.com/base/page.html"},
      {u"http://u:p@example.com/b", u"x", true, u"http://example.com/b/x"},
      {u"http://u:p@example.com/b", u"x", false, u"http://u:p@example.com/b/x"},
      {u"", u"_WA_/rest/of/path", true, u"_WA_/rest/of/path"},
      {u"base", u"/x", true, u"base/x"},
      {u"http://example.com/base/", u"/p", true, u"http://example.com/base/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(N(UrlCombine(c.base, c.relative, c.withoutCredentials)), N(c.result))
        << N(c.base) << " + " << N(c.relative);
  }
}

}  // namespace
}  // namespace utils
