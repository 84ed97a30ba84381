/*
 * Completes a file on disk by fetching just the bytes it lacks, then checks its size and, if one
 * is given, its digest. download_verified_file runs the steps in order and calls
 * fetch_into_partial when the file is short. The length of the partial is the sole resume state,
 * so no record of earlier attempts is kept and leftover bytes are judged by the final checks.
 * Problems are reported as exceptions, with callbacks for progress and cancellation running on the
 * calling thread.
 */
#include "core/net/verified_download.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/net/file_digest.h"
#include "core/net/http_client.h"

namespace clipwise::net {

namespace {

constexpr const char* kNotApproved = "The component download URL is not an approved HTTPS host.";
constexpr const char* kCancelled = "Download cancelled; the verified partial is kept for resume.";
constexpr const char* kStalled =
    "The download connection stopped responding. Retry setup to resume the verified partial "
    "download.";
constexpr const char* kOversize = "The download exceeded its pinned size.";
constexpr const char* kMalformedRange = "The server returned a malformed resume range.";
constexpr const char* kInconsistentRange = "The server returned an inconsistent resume range.";
constexpr const char* kVerificationCancelled =
    "Verification cancelled; the partial download is kept.";
constexpr const char* kDigestMismatch =
    "Downloaded component SHA-256 did not match the pinned value.";

// Each block reaches the file in pieces of this size. On current Linux kernels a single large
// write into the page cache may ask for large contiguous pages, and when memory is fragmented
// that costs several times the CPU of the same bytes written in smaller pieces.
constexpr std::size_t kWritePiece = 64 * 1024;

// A failure of the local file while downloading; reported like a network failure.
class PartialFileError : public Error {
public:
    using Error::Error;
};

void report(const ProgressFn& progress, const std::string& stage, std::int64_t current,
            std::int64_t total) {
    if (progress) {
        progress(stage, current, total);
    }
}

std::uintmax_t free_bytes(const std::filesystem::path& path, const DownloadPolicy& policy) {
    if (policy.free_space) {
        return policy.free_space(path);
    }
    // The partial (and even its folder) may not exist yet: ask for the nearest existing folder.
    std::error_code ec;
    // Made absolute so that a relative name has parents to climb; a bare file name has none.
    std::filesystem::path probe = std::filesystem::absolute(path, ec);
    // With only /a existing, /a/b/c.part is probed as c.part, then b, then a. A root is its own
    // parent, so the equality test below is what ends the climb there.
    while (!probe.empty() && !std::filesystem::exists(probe, ec)) {
        const auto parent = probe.parent_path();
        if (parent == probe) {
            break;
        }
        probe = parent;
    }
    const auto info = std::filesystem::space(probe, ec);
    // The error code was also used while probing, but space() resets it on success, so just its
    // own failure is reported.
    if (ec) {
        throw InsufficientSpaceError(
            "Cannot determine the free space for local AI setup: " + ec.message() + ".");
    }
    return info.available;
}

// Parses a decimal number; nullopt for anything but digits. Values beyond 64 bits read as the
// largest value, which no pinned size matches.
std::optional<std::int64_t> decimal(std::string_view digits) {
    // from_chars alone would accept "-5" and would read "12abc" as 12. The empty test is separate
    // because all_of is true for an empty range.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves the value untouched on overflow, so without this branch a huge number
    // would read as 0, which could pass for a valid START.
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return value;
}

// "bytes START-END/TOTAL", all decimal: START must be the offset, TOTAL the pinned size, and
// START <= END < TOTAL.
void check_content_range(const std::string& header, std::int64_t offset, std::int64_t expected) {
    const std::string value = text::trim(header);
    const std::string_view prefix = "bytes ";
    if (value.rfind(prefix, 0) != 0) {
        throw DownloadError(kMalformedRange);
    }
    const std::string_view rest = std::string_view(value).substr(prefix.size());
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    // Requiring the dash before the slash keeps the length slash - dash - 1 below from wrapping
    // around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        throw DownloadError(kMalformedRange);
    }
    const auto start = decimal(rest.substr(0, dash));
    const auto end = decimal(rest.substr(dash + 1, slash - dash - 1));
    const auto total = decimal(rest.substr(slash + 1));
    if (!start || !end || !total) {
        throw DownloadError(kMalformedRange);
    }
    // For offset 1000 and size 5000, "bytes 1000-4999/5000" passes and "bytes 0-4999/5000" does
    // not. "bytes 1000-2999/5000" passes too: a shorter range is accepted here, and the size check
    // in download_verified_file then reports the file as incomplete.
    if (*start != offset || *total != expected || *end < *start || *end >= *total) {
        throw DownloadError(kInconsistentRange);
    }
}

// A file that is missing or cannot be measured counts as 0 bytes, so the caller reports it as an
// incomplete download.
std::int64_t size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Step 4: fetches the missing bytes into the partial, from `offset` or, when the server does
// not resume, from the start.
void fetch_into_partial(const std::string& url, const std::filesystem::path& partial_path,
                        std::int64_t offset, std::int64_t expected_size, const std::string& stage,
                        std::int64_t space_margin, const ProgressFn& progress,
                        const CancelFn& cancel, const DownloadPolicy& policy) {
    HttpOptions options;
    options.trust = policy.trust;
    options.user_agent = policy.user_agent;
    options.connect_timeout = policy.connect_timeout;
    options.read_timeout = policy.read_timeout;
    // The same test as require_approved_download_url, applied by the client to the addresses it is
    // about to use. The policy is captured by reference, which holds because the client does not
    // outlive this call.
    options.approve = [&policy](const UrlParts& parts) {
        if (parts.scheme != "https" || !policy.hosts.approves(parts.host)) {
            throw DownloadError(kNotApproved);
        }
    };
    const HttpClient client(options);

    try {
        std::optional<HttpResponse> response;
        response.emplace(client.get(url, offset > 0 ? std::optional(offset) : std::nullopt));
        // This covers every status but 206, so a 404 or 416 to the ranged request also leads to a
        // plain request, whose status then decides. The partial is not touched until it is opened
        // below, so an error status on this second try leaves its bytes in place.
        if (offset != 0 && response->status() != 206) {
            // The server ignored the range: start over and overwrite the partial.
            response.reset();
            offset = 0;
            response.emplace(client.get(url));
            // The earlier check covered just the missing bytes. With 900 of 1000 bytes present and
            // a margin of 50 it asked for 150, and now 1050 are needed. Checking before the file
            // is truncated means that a full disk does not cost the old bytes.
            _require_free_space(partial_path, expected_size + space_margin, policy);
        }
        // After redirects the final address can differ from the one asked for, so it is checked
        // before any of the body is written.
        require_approved_download_url(response->url(), policy.hosts);
        const int status = response->status();
        if (status != 200 && status != 206) {
            response.reset();
            throw DownloadError("Download server returned HTTP " + std::to_string(status) + ".");
        }
        // A missing header becomes an empty string and is rejected as malformed. The check also
        // applies to a 206 that answers a request without a range, where START must be 0.
        if (status == 206) {
            check_content_range(response->header("content-range").value_or(""), offset,
                                expected_size);
        }

        // The offset is nonzero here only after a 206 whose START equals it, so appending
        // continues at the right byte. In all other cases the body starts at byte 0 and the old
        // content must go.
        std::ofstream out(partial_path,
                          std::ios::binary | (offset != 0 ? std::ios::app : std::ios::trunc));
        if (!out) {
            throw PartialFileError("cannot open " + paths::to_utf8(partial_path.filename()) +
                                   " for writing");
        }
        report(progress, stage, offset, expected_size);

        std::vector<char> block(DOWNLOAD_BLOCK_SIZE);
        // Counts the length of the file, not of this response, so it can be compared with the full
        // size.
        std::int64_t received = offset;
        int timeouts = 0;
        for (;;) {
            if (cancel_requested(cancel)) {
                throw DownloadCancelled(kCancelled);
            }
            std::size_t count = 0;
            try {
                count = response->read(block.data(), block.size());
            } catch (const TimeoutError&) {
                // Asked before the time-out is counted, so a cancel during the last allowed
                // time-out is reported as a cancel and not as a stall.
                if (cancel_requested(cancel)) {
                    throw DownloadCancelled(kCancelled);
                }
                // Data resets the count, so a slow connection survives scattered time-outs. With
                // the default 30-second read time-out, three silent reads in a row, about 90
                // seconds, end the download.
                if (++timeouts >= MAX_CONSECUTIVE_READ_TIMEOUTS) {
                    throw DownloadError(kStalled);
                }
                continue;
            }
            // The end of the body, which may have come early; the caller compares the size on
            // disk.
            if (count == 0) {
                break;
            }
            timeouts = 0;
            // A read of 150000 bytes is written as 65536, 65536 and 18928.
            for (std::size_t done = 0; done < count; done += kWritePiece) {
                out.write(block.data() + done,
                          static_cast<std::streamsize>(std::min(kWritePiece, count - done)));
            }
            // One test covers all the pieces, because a failed stream stays failed and ignores
            // later writes.
            if (!out) {
                throw PartialFileError("cannot write " + paths::to_utf8(partial_path.filename()));
            }
            received += static_cast<std::int64_t>(count);
            // Tested after the write, so the partial is left longer than the pinned size and the
            // next call discards it instead of resuming from it.
            if (received > expected_size) {
                throw VerificationError(kOversize);
            }
            report(progress, stage, received, expected_size);
        }
        // Closed explicitly because the last buffered bytes are written here, and the destructor
        // would hide a failure.
        out.close();
        if (!out) {
            throw PartialFileError("cannot write " + paths::to_utf8(partial_path.filename()));
        }
    } catch (const SetupError&) {
        // This handler must come first, so that a cancel, a stall or an oversize keeps its own
        // type and message instead of being wrapped below.
        throw;
    } catch (const std::exception& error) {
        // Network, time-out, failed status and file failures alike.
        throw DownloadError(std::string("Component download failed: ") + error.what());
    }
}

}  // namespace

void require_approved_download_url(const std::string& url, const HostApproval& hosts) {
    if (!is_approved_https_url(url, hosts)) {
        throw DownloadError(kNotApproved);
    }
}

void _require_free_space(const std::filesystem::path& path, std::int64_t required,
                         const DownloadPolicy& policy) {
    const std::uintmax_t free = free_bytes(path, policy);
    // The sign is tested first because a negative number would turn into a huge one in the cast.
    // The free space is queried even when nothing is required, so a failed query still throws.
    if (required > 0 && free < static_cast<std::uintmax_t>(required)) {
        throw InsufficientSpaceError("Not enough free space for local AI setup: need " +
                                     std::to_string(required) + " bytes, have " +
                                     std::to_string(free) + ".");
    }
}

// The partial is deleted in two cases: when it is too long on entry and when its digest differs.
// Cancellation, time-outs and network errors leave it for the next call to resume.
std::filesystem::path download_verified_file(
    const std::string& url, const std::filesystem::path& partial_path, std::int64_t expected_size,
    const std::string& expected_sha256, const std::string& stage, std::int64_t space_margin,
    const ProgressFn& progress, const CancelFn& cancel, const DownloadPolicy& policy) {
    // 1. Only approved hosts; the partial's folder exists.
    require_approved_download_url(url, policy.hosts);
    std::error_code ec;
    if (partial_path.has_parent_path()) {
        std::filesystem::create_directories(partial_path.parent_path(), ec);
        if (ec) {
            throw DownloadError("Cannot create the download folder: " + ec.message());
        }
    }

    // 2. Resume from what is there; a partial longer than the pinned size is discarded.
    std::int64_t offset = 0;
    // A missing file is not an error here: exists() returns false with a clear error code, and the
    // download starts from 0.
    const bool exists = std::filesystem::exists(partial_path, ec);
    if (ec) {
        throw DownloadError("Cannot inspect the partial download: " + ec.message());
    }
    if (exists) {
        const auto size = std::filesystem::file_size(partial_path, ec);
        if (ec) {
            throw DownloadError("Cannot inspect the partial download: " + ec.message());
        }
        // With 2000 of 5000 bytes present and a margin of 500, the space check below asks for
        // 3500.
        offset = static_cast<std::int64_t>(size);
    }
    if (offset > expected_size) {
        std::filesystem::remove(partial_path, ec);
        if (ec) {
            throw DownloadError("Cannot inspect the partial download: " + ec.message());
        }
        offset = 0;
    }

    // 3. Room for the missing bytes.
    _require_free_space(partial_path,
                        std::max<std::int64_t>(0, expected_size - offset) + space_margin, policy);

    // 4. Fetch what is missing.
    if (offset < expected_size) {
        // A partial that already has the full size skips the network and goes straight to the
        // digest, for example after a cancelled verification.
        fetch_into_partial(url, partial_path, offset, expected_size, stage, space_margin, progress,
                           cancel, policy);
    }

    // 5. Exactly the pinned size.
    const std::int64_t size = size_or_zero(partial_path);
    // Measured on disk rather than taken from the download's own count, so it also covers the case
    // where nothing was fetched.
    if (size != expected_size) {
        throw DownloadError("Download incomplete (" + std::to_string(size) + " of " +
                            std::to_string(expected_size) + " bytes); retry to resume.");
    }

    // 6, 7. The pinned digest.
    const std::string verify_stage = "verify_" + stage;
    report(progress, verify_stage, size, expected_size);
    if (!expected_sha256.empty()) {
        DigestHooks hooks;
        hooks.before_block = [&cancel] {
            if (cancel_requested(cancel)) {
                throw DownloadCancelled(kVerificationCancelled);
            }
        };
        hooks.after_block = [&](std::int64_t hashed) {
            report(progress, verify_stage, hashed, size);
        };
        std::string digest;
        try {
            // The cancel hook throws through this call. Its exception passes unchanged, while
            // other failures become a VerificationError and leave the file in place.
            digest = sha256_file(partial_path, hooks);
        } catch (const SetupError&) {
            throw;
        } catch (const std::exception& error) {
            throw VerificationError(error.what());
        }
        if (digest != text::to_lower(expected_sha256)) {
            // Wrong bytes of the right length must go: the next call would skip the fetch and fail
            // on the same digest again. A failed removal is ignored so that the mismatch is what
            // gets reported.
            std::filesystem::remove(partial_path, ec);
            throw VerificationError(kDigestMismatch);
        }
    }

    // 8.
    return partial_path;
}

}  // namespace clipwise::net
