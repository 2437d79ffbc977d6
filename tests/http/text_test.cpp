// Body text decoding, status texts, URL normalisation and proxy selection: the pure parts.

#include "platform/http/charset.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/status_text.hpp"
#include "platform/http/url.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pulsaran::http {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeBodyText, FollowsTheDeclaredCharsetAndTheByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string content_type;
    std::string expected;
  };
  const Case cases[] = {
      {"no content type means UTF-8", "h\xC3\xA9", "", "h\xC3\xA9"},
      {"no charset means UTF-8", "h\xC3\xA9", "application/json", "h\xC3\xA9"},
      {"unknown charset means UTF-8", "h\xC3\xA9", "text/plain; charset=no-such-charset", "h\xC3\xA9"},
      {"latin1 label", "h\xE9", "text/plain; charset=latin1", "h\xC3\xA9"},
      {"iso-8859-1 quoted, upper case", "h\xE9", "text/plain; CHARSET=\"ISO-8859-1\"", "h\xC3\xA9"},
      {"windows-1252 high range", "\x80\x93", "text/plain;charset=windows-1252", "\xE2\x82\xAC\xE2\x80\x9C"},
      {"windows-1252 undefined byte is a C1 control", "\x81", "text/plain; charset=cp1252", "\xC2\x81"},
      {"utf-16le without BOM", std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
      {"utf-16be without BOM", std::string("\0h\0i", 4), "text/plain; charset=UTF-16BE", "hi"},
      {"utf-16 surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16", "\xF0\x9F\x98\x80"},
      {"utf-16 lone surrogate and odd byte", std::string("\x00\xD8h\0!", 5), "text/plain; charset=utf-16le",
       fffd + "h" + fffd},
      {"UTF-8 BOM beats a latin1 declaration", "\xEF\xBB\xBFh\xC3\xA9", "text/plain; charset=iso-8859-1", "h\xC3\xA9"},
      {"UTF-16LE BOM beats a UTF-8 declaration", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8", "hi"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0h", 4), "", "h"},
      {"iconv charset: koi8-r", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"iconv charset: shift_jis with a bad byte", "\x82\xA0\xFF", "text/plain; charset=shift_jis",
       "\xE3\x81\x82" + fffd},
      {"charset after another parameter", "h\xE9", "text/plain; format=flowed; charset=latin1", "h\xC3\xA9"},
      {"quoted parameter holding a semicolon", "h\xE9", "text/plain; title=\"a;b\"; charset=latin1", "h\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.expected) << c.name;
}

TEST(SanitizeUtf8, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"valid text is unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"truncated three-byte sequence is one replacement", "\xE2\x82z", fffd + "z"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"overlong two-byte form", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"UTF-16 surrogate encoded in UTF-8", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"bytes that never start a sequence", "\xFE\xFF", fffd + fffd},
      {"a start byte interrupts a sequence", "\xE2\xC3\xA9", fffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.bytes), c.expected) << c.name;
}

TEST(StatusText, NamesTheCodeWithItsStandardPhrase) {
  const std::map<std::uint16_t, std::string> cases = {
      {200, "200 OK"},
      {299, "299 <unknown status code>"},
      {301, "301 Moved Permanently"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(ParseHttpUrl, NormalisesWhatErrorsShow) {
  struct Case {
    const char* input;
    const char* text;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"HTTP://LocalHost:8080", "http://localhost:8080/", "localhost", 8080},
      {"https://Example.COM:443/A/b?Q=1#f", "https://example.com/A/b?Q=1#f", "example.com", 443},
      {"http://127.0.0.1:80", "http://127.0.0.1/", "127.0.0.1", 80},
      {"http://[::1]:9000/x", "http://[::1]:9000/x", "::1", 9000},
      {"https://ddragon.example/cdn/1/img/champion/Miss Fortune.png",
       "https://ddragon.example/cdn/1/img/champion/Miss%20Fortune.png", "ddragon.example", 443},
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->text, c.text) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
  }
  for (const char* bad : {"", "/api/lovense/auth", "ftp://example.com/", "ws://example.com/", "http://"})
    EXPECT_FALSE(parse_http_url(bad)) << bad;
}

TEST(ParseHttpUrl, KeepsCredentialsOutOfTheDisplayForm) {
  auto url = parse_http_url("https://user:secret@example.com/p");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text, "https://user:secret@example.com/p");
  EXPECT_EQ(url->display(), "https://example.com/p");
}

TEST(WithoutCredentials, LeavesOutTheUserNameAndPasswordOnly) {
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"https://user:secret@example.com:8443/a/b?c=d#e", "https://example.com:8443/a/b?c=d#e"},
      {"https://user@example.com", "https://example.com"},
      {"https://us%40er:p@ss@[::1]:8443/", "https://[::1]:8443/"},
      {"https://example.com/mail/a@b?to=c@d#e@f", "https://example.com/mail/a@b?to=c@d#e@f"},
      {"https://example.com?to=c@d", "https://example.com?to=c@d"},
      {"user:secret@example.com/path", "example.com/path"},
      {"example.com/next?url=https://user:secret@example.org/", "example.com/next?url=https://user:secret@example.org/"},
      {"http://us@r:p@ss@127.0.0.1:8080/#@", "http://127.0.0.1:8080/#@"},
      {"https://api.example/path@v2", "https://api.example/path@v2"},
      {"", ""},
      // Forms the requests accept although no "//" leads their authority, and other oddities
      // they read credentials from.
      {"http:/user:secret@example.com/auth", "http://example.com/auth"},
      {"http:///user:secret@example.com", "http://example.com/"},
      {"HTTPS:/user:secret@example.com:8443/a?b#c", "https://example.com:8443/a?b#c"},
      {"http:/:secret@127.0.0.1", "http://127.0.0.1/"},
      {"http:/\\user:secret@example.com", "http://example.com/"},
      {"imap:/user:secret;options@example.com", "imap://example.com/"},
      {"http:// user:secret@example.com", "http://example.com"},
      {"http:/user:p w@example.com", "http://example.com/"},
      // Text the requests refuse: nothing that could be a user name or password is shown, up to
      // the last "@", and the host stays.
      {" http://user:secret@127.0.0.1:4000/", " http://127.0.0.1:4000/"},
      {"\thttps://user:secret@example.com/\n", "\thttps://example.com/\n"},
      {"http:/user:secret@127.0.0.1:99999/", "http:/127.0.0.1:99999/"},
      {"//user:secret@127.0.0.1:4000/", "//127.0.0.1:4000/"},
      {"http://user:sec/ret@127.0.0.1:4000/", "http://127.0.0.1:4000/"},
      {"http://user:sec#ret@127.0.0.1:4000/", "http://127.0.0.1:4000/"},
      {"http://user:sec?ret@127.0.0.1:4000/", "http://127.0.0.1:4000/"},
      {"http://me@example.com:s@c/r?e#t@127.0.0.1:4000/a?b#c", "http://127.0.0.1:4000/a?b#c"},
      {"http://user:sec/ret@127.0.0.1:4000/?next=https://example.org/", "http://127.0.0.1:4000/?next=https://example.org/"},
      {"ht tp://user:secret@example.com/", "ht tp://example.com/"},
      {"http:\\\\user:secret@example.com:99999/", "http:\\\\example.com:99999/"},
      {"http:user:secret@example.com/", "example.com/"},
      {"user:sec/ret@127.0.0.1:4000/", "127.0.0.1:4000/"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_credentials(c.url), c.shown) << c.url;
}

TEST(ResolveLocation, ResolvesRelativeAndAbsoluteTargets) {
  auto base = parse_http_url("http://127.0.0.1:8000/a/b?x=1");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"/c", "http://127.0.0.1:8000/c"},
      {"c", "http://127.0.0.1:8000/a/c"},
      {"?y=2", "http://127.0.0.1:8000/a/b?y=2"},
      {"https://other.example/d", "https://other.example/d"},
  };
  for (const auto& [location, expected] : cases) {
    auto target = resolve_location(*base, location);
    ASSERT_TRUE(target) << location;
    EXPECT_EQ(target->text, expected) << location;
  }
  EXPECT_FALSE(resolve_location(*base, "file:///etc/passwd"));
}

TEST(ProxySettings, ChoosesByScheme_BypassesLoopbackAndNoProxy) {
  auto settings_from = [](std::map<std::string, std::string> env) {
    return ProxySettings::from([env](std::string_view name) -> std::optional<std::string> {
      auto found = env.find(std::string(name));
      return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
  };
  auto proxy = [](const ProxySettings& settings, const char* url) { return settings.proxy_for(*parse_http_url(url)); };

  auto settings = settings_from({{"http_proxy", "http://p1:3128"},
                                 {"HTTPS_PROXY", "http://p2:3128"},
                                 {"NO_PROXY", " .corp.example, 10.0.0.0/8 ,exact.example,fd00::/8"}});
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com/", "http://p1:3128"},
      {"https://example.com/", "http://p2:3128"},
      {"https://127.0.0.1:2999/", ""},
      {"http://127.8.9.10/", ""},
      {"http://localhost:1/", ""},
      {"http://[::1]:1/", ""},
      {"http://a.corp.example/", ""},
      {"http://corp.example/", ""},
      {"http://notcorp.example/", "http://p1:3128"},
      {"http://10.1.2.3/", ""},
      {"http://11.1.2.3/", "http://p1:3128"},
      {"http://exact.example/", ""},
      {"http://sub.exact.example/", ""},
      {"http://[fd12::1]/", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(proxy(settings, url), expected) << url;

  EXPECT_EQ(proxy(settings_from({{"ALL_PROXY", "http://all:1"}}), "https://example.com/"), "http://all:1");
  EXPECT_EQ(proxy(settings_from({{"all_proxy", "http://all:1"}, {"no_proxy", "*"}}), "https://example.com/"), "");
  EXPECT_EQ(proxy(settings_from({}), "https://example.com/"), "");
  // Under CGI the upper-case variable may come from a request header.
  EXPECT_EQ(proxy(settings_from({{"HTTP_PROXY", "http://evil:1"}, {"REQUEST_METHOD", "GET"}}), "http://example.com/"),
            "");
}

}  // namespace
}  // namespace pulsaran::http
