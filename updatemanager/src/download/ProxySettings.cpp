/*
 * Decides for one scheme, host and port whether a request goes directly, through a proxy or
 * nowhere. CurrentProxySources gathers the environment variables and, when they name no proxy, the
 * system settings. ChooseProxy takes the proxy text for the scheme from one of these sources,
 * tests the host against that source's own bypass list, and hands both to Decide, which has
 * ParseProxyUrl read the text. The resulting choice carries the route, the server and a note fit
 * for the log; nothing is kept between calls.
 */
#include "updatemanager/src/download/ProxySettings.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace Velmora::UpdateManager {

namespace {

std::string Trimmed(const std::string& text) { return ::Poco::trim(text); }

// Pieces that are empty after trimming are dropped, so repeated or trailing separators do no harm:
// "a,, b," split at commas gives "a" and "b".
std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = Trimmed(text.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = end + 1;
    }
    return pieces;
}

// The size test must come first, as the unsigned subtraction would wrap around for a text shorter
// than the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole text must be digits: "80a" stops before the end, and "+80" or " 80" does not start as
// a number. Zero, 70000 and values too large for unsigned are refused as well.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
    unsigned value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The port stays text so that callers can tell a missing port from a bad one: "proxy" has none,
// while "proxy:" has an empty one, which ParsePort refuses.
struct HostAndPort {
    std::string host;
    std::optional<std::string> port;  // the text after ":", when there is one
};

// "host", "host:port", "1.2.3.4:port", "[::1]:port", and a bare IPv6 literal.
std::optional<HostAndPort> SplitHostAndPort(const std::string& text) {
    // The brackets are taken off here and put back by HostForUrl: "[::1]:3128" gives host "::1"
    // and port "3128". After the bracket only a colon or the end may follow.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        HostAndPort result{text.substr(1, close - 1), std::nullopt};
        const std::string rest = text.substr(close + 1);
        if (rest.empty()) return result;
        if (rest[0] != ':') return std::nullopt;
        result.port = rest.substr(1);
        return result;
    }
    const std::size_t colon = text.find(':');
    // Two or more colons without brackets mean a bare IPv6 literal, so the last group of "fe80::1"
    // is not mistaken for a port.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        return HostAndPort{text, std::nullopt};
    }
    return HostAndPort{text.substr(0, colon), text.substr(colon + 1)};
}

bool IsIpLiteral(const std::string& host) {
    ::Poco::Net::IPAddress address;
    return ::Poco::Net::IPAddress::tryParse(host, address);
}

// A colon in the host means IPv6, which needs brackets to keep its groups apart from the port.
std::string HostForUrl(const std::string& host) {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// Case-insensitive match of a name against a pattern in which "*" stands for any run.
bool WildcardMatches(const std::string& pattern, const std::string& name) {
    // starAt is the last star met and resumeAt the first character of the name it does not yet
    // cover. On a mismatch that star takes one more character and the pattern restarts behind it.
    // With "*ab" and "aab", the second "a" fails against "b", the star takes the first "a", and
    // "ab" then matches.
    std::size_t p = 0, n = 0, starAt = std::string::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   ::Poco::Ascii::toLower(pattern[p]) == ::Poco::Ascii::toLower(name[n])) {
            ++p;
            ++n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here, so any pattern left besides stars asks for characters it does not
    // have.
    return p == pattern.size();
}

// An unset variable and an empty one give the same result; the null test is needed because a
// std::string cannot be built from a null pointer.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string FirstSet(const char* name, const char* otherName) {
    const std::string value = Variable(name);
    return value.empty() ? Variable(otherName) : value;
}

// The choice once the proxy text for the scheme is known: the bypass list goes first, so a
// host the user sends directly is reached even when the proxy text is unusable.
ProxyChoice Decide(const std::string& proxyText, const std::string& source, bool bypassed,
                   const std::string& bypassSource, const std::string& target) {
    ProxyChoice choice;
    if (bypassed) {
        choice.route = ProxyChoice::Route::Bypassed;
        choice.note =
            "Proxy: " + target + " is reached directly, as " + bypassSource + " names it.";
        return choice;
    }
    std::string problem;
    const std::optional<ProxyServer> server = ParseProxyUrl(proxyText, problem);
    // Unusable proxy text leads to Refused and not to a direct connection, which would go around
    // the proxy that was asked for. ParseProxyUrl fills problem whenever it returns nothing.
    if (!server) {
        choice.route = ProxyChoice::Route::Refused;
        choice.note = "The proxy set in " + source + " cannot be used: " + problem +
                      ". Nothing is sent to " + target + ".";
        return choice;
    }
    choice.route = ProxyChoice::Route::Proxy;
    choice.server = *server;
    choice.note = "Proxy: requests to " + target + " go through " + server->ForLog() +
                  (server->HasCredentials() ? " with credentials." : ".");
    return choice;
}

}  // namespace

// The user name and password are left out, as this text goes into log lines and error messages.
std::string ProxyServer::ForLog() const {
    return "http://" + HostForUrl(host) + ":" + std::to_string(port);
}

// Credentials count as well: a session opened with an old password must not pass for one through
// the same proxy.
bool ProxyServer::operator==(const ProxyServer& other) const {
    return host == other.host && port == other.port && username == other.username &&
           password == other.password;
}

// The scheme may be left out and is then http. For example, "name:a%40b@proxy:3128/" loses its
// slash, splits at "@", and gives host "proxy", port 3128, user "name" and password "a@b". On
// failure problem holds words that continue the sentence begun in Decide.
std::optional<ProxyServer> ParseProxyUrl(const std::string& text, std::string& problem) {
    std::string rest = Trimmed(text);
    std::string scheme = "http";
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = ::Poco::toLower(rest.substr(0, schemeEnd));
        rest = rest.substr(schemeEnd + 3);
    }
    // A path after the authority ("http://proxy:3128/") says nothing to a proxy.
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the credentials, so one left unescaped in a password does not cut into the
    // host.
    const std::size_t at = authority.rfind('@');
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);

    const std::optional<HostAndPort> parts = SplitHostAndPort(hostPort);
    if (!parts || parts->host.empty()) {
        problem = "it names no proxy host";
        return std::nullopt;
    }
    ProxyServer server;
    server.host = parts->host;
    if (parts->port) {
        const std::optional<std::uint16_t> port = ParsePort(*parts->port);
        if (!port) {
            problem = "its port is not a number from 1 to 65535";
            return std::nullopt;
        }
        server.port = *port;
    } else if (scheme == "https") {
        // This port serves only the message below, since an https proxy is refused; host and port
        // are read before the scheme is judged so that the message can name them.
        server.port = 443;
    }
    if (scheme == "https") {
        // The network library speaks only plain HTTP to a proxy; sending what was meant to
        // travel under TLS in the clear instead is not an option.
        problem = "https://" + HostForUrl(server.host) + ":" + std::to_string(server.port) +
                  " asks for TLS to the proxy, which is not supported";
        return std::nullopt;
    }
    if (scheme != "http") {
        problem = "the proxy scheme " + scheme + ":// is not supported";
        return std::nullopt;
    }
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        // The first colon separates name from password, so "name:a:b" gives the password "a:b".
        // Decoding comes after the split, which lets an escaped colon stay part of the name.
        const std::size_t colon = userInfo.find(':');
        try {
            ::Poco::URI::decode(userInfo.substr(0, colon), server.username);
            if (colon != std::string::npos) {
                ::Poco::URI::decode(userInfo.substr(colon + 1), server.password);
            }
        } catch (const ::Poco::SyntaxException&) {
            problem = "its credentials hold a malformed percent escape";
            return std::nullopt;
        }
    }
    return server;
}

// An entry covers the host itself and its subdomains, with or without a leading dot: "example.com"
// matches "api.example.com" but not "myexample.com", because the suffix is compared with its dot.
// Case and one trailing dot are ignored on both sides.
bool NoProxyMatches(const std::string& list, const std::string& host, std::uint16_t port) {
    std::string name = ::Poco::toLower(host);
    if (EndsWith(name, ".")) name.pop_back();
    for (const std::string& entry : Split(::Poco::toLower(list), ",")) {
        if (entry == "*") return true;
        const std::optional<HostAndPort> parts = SplitHostAndPort(entry);
        if (!parts) continue;
        // A port in the entry narrows it to that port. An unreadable one parses to nothing, which
        // equals no port, so the entry is skipped.
        if (parts->port && ParsePort(*parts->port) != port) continue;
        std::string pattern = parts->host;
        if (!pattern.empty() && pattern[0] == '.') pattern.erase(0, 1);
        if (EndsWith(pattern, ".")) pattern.pop_back();
        // Entries such as "." or ":8080" leave no name to compare.
        if (pattern.empty()) continue;
        // An address has no subdomains and matches only as a whole. It is compared as text, so an
        // IPv6 address must be spelled as in the request.
        if (IsIpLiteral(pattern)) {
            if (name == pattern) return true;
        } else if (name == pattern || EndsWith(name, "." + pattern)) {
            return true;
        }
    }
    return false;
}

// The setting is either one proxy for both schemes, as "proxy:3128", or a list by scheme, as
// "http=one:80;https=two:81". In a list the first entry for the wanted scheme wins; a scheme
// without an entry gets an empty text, meaning no proxy.
std::string SystemProxyFor(const std::string& proxyServer, bool secure) {
    const std::vector<std::string> entries = Split(proxyServer, "; \t");
    if (entries.empty()) return {};
    if (entries.size() == 1 && entries[0].find('=') == std::string::npos) return entries[0];
    const std::string wanted = secure ? "https" : "http";
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos && ::Poco::icompare(entry.substr(0, equals), wanted) == 0) {
            return entry.substr(equals + 1);
        }
    }
    return {};
}

// Patterns must cover the whole host, unlike no_proxy entries: "example.com" leaves out its
// subdomains, which "*.example.com" takes in. "<local>" stands for names without a dot, such as
// "intranet"; the colon test keeps IPv6 literals out of it.
bool SystemBypassMatches(const std::string& bypassList, const std::string& host) {
    for (const std::string& entry : Split(bypassList, "; \t")) {
        if (::Poco::icompare(entry, "<local>") == 0) {
            if (host.find_first_of(".:") == std::string::npos) return true;
        } else if (WildcardMatches(entry, host)) {
            return true;
        }
    }
    return false;
}

ProxySources CurrentProxySources() {
    ProxySources sources;
    // Only the lower-case http_proxy: a program started as a CGI script finds a request's
    // "Proxy:" header in HTTP_PROXY, so the upper-case name may be set by whoever sent that
    // request. (On Windows names have no case and both spellings are one variable.)
    sources.httpProxy = Variable("http_proxy");
    sources.httpsProxy = FirstSet("https_proxy", "HTTPS_PROXY");
    sources.noProxy = FirstSet("no_proxy", "NO_PROXY");
    // no_proxy alone does not keep the system settings from being read. ChooseProxy tests the same
    // two variables, so the settings are there whenever it turns to them.
    if (sources.httpProxy.empty() && sources.httpsProxy.empty()) {
        sources.system = Platform::ReadSystemProxySettings();
    }
    return sources;
}

ProxyChoice ChooseProxy(const ProxySources& sources, bool secure, const std::string& host,
                        std::uint16_t port) {
    const std::string target = std::string(secure ? "https://" : "http://") + HostForUrl(host) +
                               ":" + std::to_string(port);
    // Variables set in the environment take over from the system settings for both schemes:
    // whoever set one of them chose how this process reaches the network.
    if (!sources.httpProxy.empty() || !sources.httpsProxy.empty()) {
        const std::string& text = secure ? sources.httpsProxy : sources.httpProxy;
        // With only http_proxy set, an https request gets the default choice; neither the other
        // variable nor the system settings stand in.
        if (text.empty()) return {};
        return Decide(text, secure ? "https_proxy" : "http_proxy",
                      NoProxyMatches(sources.noProxy, host, port), "no_proxy", target);
    }
    if (!sources.system) return {};
    const std::string text = SystemProxyFor(sources.system->proxyServer, secure);
    ProxyChoice choice;
    if (!text.empty()) {
        choice = Decide(text, "the system proxy settings",
                        SystemBypassMatches(sources.system->bypassList, host),
                        "the system proxy bypass list", target);
    }
    // This changes only the note, never the route, and it is told even when no fixed proxy is set,
    // so the log shows why a configured script had no effect.
    if (sources.system->automatic) {
        const std::string automatic =
            "The system proxy settings name an automatic configuration script or detection, "
            "which is not used.";
        choice.note = choice.note.empty() ? automatic : automatic + " " + choice.note;
    }
    return choice;
}

}  // namespace Velmora::UpdateManager
