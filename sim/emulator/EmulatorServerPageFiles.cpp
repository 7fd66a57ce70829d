/*
 * Turns the target of an HTTP request into a path below the page folder, and picks a Content-Type
 * from a file's extension. pageFileFor wants "touch" as the first path segment and appends the
 * rest to the folder one by one, each after isSafeSegment has accepted it. Both work on names
 * alone and never look at the disk, so a returned path may name a file that does not exist.
 */
#include "sim/emulator/EmulatorServerPageFiles.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace ostrel {

namespace {

bool isSafeSegment(const std::string& segment) {
    // The set of refused characters is given with its length of 3, since the NUL inside the
    // literal would otherwise end it early.
    return !segment.empty() && segment != "." && segment != ".." &&
           segment.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

} // namespace

std::optional<std::filesystem::path> pageFileFor(std::string_view target,
                                                 const std::filesystem::path& pageDir) {
    // Origin form is an absolute path with an optional query, so a full URL fails here, and a
    // query never reaches the segments.
    auto url = boost::urls::parse_origin_form(target);
    if (!url) {
        return std::nullopt;
    }
    auto segments = url->segments();
    auto segment = segments.begin();
    if (segment == segments.end() || *segment != "touch") {
        return std::nullopt;
    }
    // "/touch/" leaves one empty segment here and still means the page; "/touch//" leaves two and
    // is refused in the loop below.
    ++segment;
    // "/touch" and "/touch/" are the page itself.
    if (segment == segments.end() || (*segment == "" && std::next(segment) == segments.end())) {
        return pageDir / "index.html";
    }
    std::filesystem::path file = pageDir;
    for (; segment != segments.end(); ++segment) {
        // Reading the iterator decodes the segment, so the check sees what the file system would:
        // "%2e%2e" arrives as ".." and "a%2Fb" as "a/b", and both are refused.
        std::string decoded = *segment;
        if (!isSafeSegment(decoded)) {
            return std::nullopt;
        }
        file /= decoded;
    }
    return file;
}

std::string_view contentTypeFor(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Only the last extension counts, lowercased so that "LOGO.PNG" is still a PNG. The lambda
    // takes unsigned char because tolower is undefined for negative values.
    std::string extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found =
        std::ranges::find(types, extension, &std::pair<std::string_view, std::string_view>::first);
    // A name without an extension gives an empty string, which is not in the table. The returned
    // view points at a literal, so it outlives the call.
    return found == types.end() ? "application/octet-stream" : found->second;
}

} // namespace ostrel
