// Parse speed of one ListObjectsV2 page of 1000 keys, as S3 sends it. Prints keys per second, by the
// wall clock and by the thread's own CPU time (on a shared machine the first counts the time the
// thread waited for a core; the second counts only the parsing).

#include "core/S3XmlCodec.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

using ferrowyn::core::ListObjectsPage;
using ferrowyn::core::S3XmlCodec;

namespace {

// Builds the page once, before any timing. Each entry carries escaped characters in its key and
// its ETag, so the parser has to decode entities as well as find tags.
std::string syntheticPage(int keys) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
                      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos-archive</Name><Prefix>"
                      "</Prefix><KeyCount>" +
                      std::to_string(keys) +
                      "</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>";
    for (int i = 0; i < keys; ++i) {
        // An entry takes well under 512 characters for the indexes used here; snprintf would cut a
        // longer one short, which would break the XML.
        char entry[512];
        // The remainders keep each date valid: days stop at 28, so they fit February too. For i =
        // 59 the time is 2024-12-04T11:59:53 and the size 3183.
        std::snprintf(entry, sizeof entry,
                      "<Contents><Key>photos/2024/%02d/IMG_%06d &amp; friends.jpg</Key>"
                      "<LastModified>2024-%02d-%02dT%02d:%02d:%02d.000Z</LastModified>"
                      "<ETag>&quot;%08x%08x%08x%08x&quot;</ETag><Size>%d</Size>"
                      "<StorageClass>STANDARD</StorageClass></Contents>",
                      i % 12 + 1, i, i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60, i * 2654435761u,
                      i * 40503u, i ^ 0x5bd1e995, i + 1, 1000 + i * 37);
        xml += entry;
    }
    // The head says the listing is truncated, so the page ends with a continuation token, as one
    // that is not the last does.
    xml += "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
           "</ListBucketResult>";
    return xml;
}

// Counts the calling thread alone. Both readings must therefore come from the thread that parses,
// and just their difference is used.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main() {
    constexpr int keysPerPage = 1000;
    const std::string page = syntheticPage(keysPerPage);

    // Warm up, and check that the page reads back whole.
    const ListObjectsPage check = S3XmlCodec::parseListObjectsV2(page);
    // The count is tested first, so front() is not reached on an empty list.
    if (check.objects.size() != keysPerPage || !check.objects.front().lastModified) {
        std::fprintf(stderr, "the synthetic page did not parse as expected\n");
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    int pages = 0;
    std::size_t keys = 0;
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::seconds(2)) {
        // The clock is read once per 50 pages, which keeps its cost out of the figures. The loop
        // may run past two seconds by up to one batch, so the rates divide by the measured time.
        for (int i = 0; i < 50; ++i) {
            const ListObjectsPage parsed = S3XmlCodec::parseListObjectsV2(page);
            // Adding up the parsed sizes puts each result to use. Releasing the parsed page at the
            // end of each turn is part of the measured time.
            keys += parsed.objects.size();
            ++pages;
        }
        elapsed = Clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double cpuSeconds = threadCpuSeconds() - cpuStart;
    std::printf("listing_parse: %d pages of %d keys (%zu bytes each) in %.2f s\n", pages, keysPerPage,
                page.size(), seconds);
    // For example, 10,000 pages in 2 s are 5,000,000 keys/s and 200 us per page; a megabyte here
    // is 1,000,000 bytes.
    std::printf("listing_parse: %.0f keys/s, %.1f MB/s, %.1f us per page\n",
                static_cast<double>(keys) / seconds, static_cast<double>(page.size()) * pages / seconds / 1e6,
                seconds * 1e6 / pages);
    // A share below 100% means the thread was not running all the time: 1.8 s of CPU time in 2 s
    // is 90%.
    std::printf("listing_parse: %.0f keys/s, %.1f us per page of CPU time (%.0f%% of the wall time)\n",
                static_cast<double>(keys) / cpuSeconds, cpuSeconds * 1e6 / pages, 100.0 * cpuSeconds / seconds);
    return 0;
}
