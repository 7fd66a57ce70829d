#include "session/ConfigDigests.h"

#include "config/FileText.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

namespace ostrel {

namespace {

// Read through the bounded reader, as the configuration itself is: a digest is only ever of a file
// that could also be loaded, and a FIFO or a device in its place cannot hang or flood the reader.
std::expected<std::string, std::string> fileSha256(const std::string& path) {
    auto text = readFileText(path);
    if (!text) {
        return std::unexpected(text.error().description());
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("SHA-256 is unavailable"));
    }
    EVP_DigestUpdate(context.get(), text->data(), text->size());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
        hex += pair.data();
    }
    return hex;
}

} // namespace

const std::string& configFilePath(const RepoPaths& paths, const std::string& file) {
    return file == "profile" ? paths.profile : file == "mapping" ? paths.mapping : paths.controls;
}

std::expected<std::vector<ConfigDigest>, std::string> configDigests(const RepoPaths& paths) {
    std::vector<ConfigDigest> digests;
    for (const char* file : {"profile", "mapping", "controls"}) {
        auto sha256 = fileSha256(configFilePath(paths, file));
        if (!sha256) {
            return std::unexpected(sha256.error());
        }
        digests.push_back({file, std::move(*sha256)});
    }
    return digests;
}

} // namespace ostrel
