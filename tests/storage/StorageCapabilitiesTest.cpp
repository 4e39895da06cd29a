/*
 * Checks how an endpoint string decides what a storage provider offers, and how storage class ids
 * and bucket versioning states are read from text. The first test drives a table of endpoints
 * through `forEndpoint` and compares each resulting field. The next ones go to the per-provider
 * catalogues directly, then to the lookups built on class ids: normalising, finding an option,
 * ranking and the restore check. The last test covers versioning states alone. The tests share
 * only constant data and helpers, so they can run in any order.
 */
#include "app/storage/StorageCapabilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

using ferrowyn::BucketVersioningState;
using ferrowyn::S3Provider;
using ferrowyn::StorageCapabilities;
using ferrowyn::StorageClassOption;
using ferrowyn::VersioningSupport;

namespace {

// Keeps the order of the options, so comparing the result with a list of ids also checks the
// catalogue order that `sortIndex` reflects.
std::vector<std::string> ids(const std::vector<StorageClassOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options)
        out.push_back(o.id);
    return out;
}

// One row of the endpoint table. The expected `versioning` value has no column because the loop
// derives it from `versioningSupport`.
struct EndpointCase {
    std::optional<std::string> endpoint;
    S3Provider::Kind provider;
    VersioningSupport versioningSupport;
    std::vector<std::string> classes;
    bool archiveRestore;
    // Needs its own column because it doesn't follow from `provider`: the white-space row is
    // custom yet expects true, and the `amazonaws.com.example.org` row is aws yet expects false.
    bool conditionalWrites;
};

// The order matters: `GLACIER_IR`, `GLACIER` and `DEEP_ARCHIVE` sit at positions 4, 5 and 6, which
// the catalogue and sort tests below rely on.
const std::vector<std::string> amazonClasses{
    "STANDARD", "INTELLIGENT_TIERING", "STANDARD_IA", "ONEZONE_IA", "GLACIER_IR", "GLACIER", "DEEP_ARCHIVE"};

} // namespace

TEST(StorageCapabilitiesTest, DecidesCapabilitiesFromTheEndpoint) {
    using enum VersioningSupport;
    const std::vector<EndpointCase> cases{
        {std::nullopt, S3Provider::aws, probe, amazonClasses, true, true},
        {"", S3Provider::aws, probe, amazonClasses, true, true},
        // Detection sees white space as an endpoint; the Amazon test trims it away.
        {"  \n", S3Provider::custom, probe, {"STANDARD"}, false, true},
        {"https://s3.eu-west-1.amazonaws.com", S3Provider::aws, probe, amazonClasses, true, true},
        {"s3.cn-north-1.amazonaws.com.cn", S3Provider::aws, probe, amazonClasses, true, true},
        {"http://127.0.0.1:9000", S3Provider::custom, probe, {"STANDARD"}, false, false},
        {"https://storage.googleapis.com",
         S3Provider::googleCloudStorage,
         unsupported,
         {"STANDARD", "NEARLINE", "COLDLINE", "ARCHIVE"},
         false,
         false},
        {"https://0123abcd.r2.cloudflarestorage.com",
         S3Provider::cloudflare,
         unsupported,
         {"STANDARD", "STANDARD_IA"},
         false,
         false},
        {"https://abcdefgh.supabase.co/storage/v1/s3", S3Provider::supabase, unsupported, {}, false, false},
        {"https://amazonaws.com.example.org", S3Provider::aws, probe, amazonClasses, true, false},
    };
    for (const EndpointCase& c : cases) {
        const std::string label = c.endpoint.value_or("<absent>");
        const StorageCapabilities caps = StorageCapabilities::forEndpoint(c.endpoint);
        EXPECT_EQ(caps.provider.kind(), c.provider) << label;
        EXPECT_EQ(caps.versioningSupport, c.versioningSupport) << label;
        // With `probe` the endpoint alone can't settle the bucket's state, so it stays empty.
        // Otherwise the answer is already known to be `unsupported`.
        if (c.versioningSupport == probe)
            EXPECT_EQ(caps.versioning, std::nullopt) << label;
        else
            EXPECT_EQ(caps.versioning, BucketVersioningState::unsupported) << label;
        EXPECT_EQ(ids(caps.storageClasses), c.classes) << label;
        EXPECT_EQ(caps.archiveRestore, c.archiveRestore) << label;
        EXPECT_EQ(caps.conditionalWrites, c.conditionalWrites) << label;
        EXPECT_EQ(caps.folderSeparator, "/") << label;
        // A second call with the same endpoint must compare equal as a whole object, not just in
        // the fields checked above.
        EXPECT_EQ(caps, StorageCapabilities::forEndpoint(c.endpoint)) << label;
    }
}

TEST(StorageCapabilitiesTest, CatalogueEntriesCarryTitlesDetailsAndRestoreFlags) {
    // Bound as a reference, since the address comparison further down would fail against a copy.
    const auto& amazon = StorageCapabilities::catalogue(S3Provider::aws);
    // Asserts instead of expecting, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(amazon.size(), 7u);
    EXPECT_EQ(amazon[5], (StorageClassOption{"GLACIER", "Glacier Flexible", "Restore needed to read", true}));
    EXPECT_EQ(amazon[6], (StorageClassOption{"DEEP_ARCHIVE", "Deep Archive", "Cheapest, 12h restore", true}));
    EXPECT_EQ(amazon[4].title, "Glacier Instant Retrieval");
    EXPECT_EQ(StorageCapabilities::catalogue(S3Provider::cloudflare)[1],
              (StorageClassOption{"STANDARD_IA", "Infrequent Access", "Cheaper, 30 day minimum", false}));
    EXPECT_EQ(StorageCapabilities::catalogue(S3Provider::googleCloudStorage)[3].detail, "365 day minimum");
    // Built once and shared.
    EXPECT_EQ(&StorageCapabilities::catalogue(S3Provider::aws), &amazon);

    // Options are told apart by their whole content, not by id alone. Amazon brings 7, Google adds
    // `NEARLINE`, `COLDLINE` and `ARCHIVE`, and Cloudflare adds its own `STANDARD_IA`, giving 11.
    std::unordered_set<StorageClassOption> all;
    for (const S3Provider provider : {S3Provider::aws, S3Provider::googleCloudStorage, S3Provider::cloudflare,
                                      S3Provider::supabase, S3Provider::custom})
        for (const auto& option : StorageCapabilities::catalogue(provider))
            all.insert(option);
    // STANDARD is shared by four providers; Cloudflare's STANDARD_IA differs in its title.
    EXPECT_EQ(all.size(), 7u + 3u + 1u);
}

TEST(StorageCapabilitiesTest, NormalisesLooksUpAndSortsIdentifiers) {
    for (const std::optional<std::string>& id :
         {std::optional<std::string>("glacier"), std::optional<std::string>("  Glacier\t\n")})
        EXPECT_EQ(StorageCapabilities::normalizedStorageClassID(id), "GLACIER");
    EXPECT_EQ(StorageCapabilities::normalizedStorageClassID(""), "STANDARD");
    EXPECT_EQ(StorageCapabilities::normalizedStorageClassID(std::nullopt), "STANDARD");
    // Only the outer blanks go; the inner space and the underscore survive the change to upper
    // case.
    EXPECT_EQ(StorageCapabilities::normalizedStorageClassID(" a b_c "), "A B_C");

    // Cloudflare doesn't list this class, so the lookup falls back to another provider's entry.
    // The next two lines show that a provider's own entry wins when it has one.
    EXPECT_EQ(StorageCapabilities::option("DEEP_ARCHIVE", S3Provider::cloudflare)->title, "Deep Archive");
    EXPECT_EQ(StorageCapabilities::option("standard_ia", S3Provider::cloudflare)->title, "Infrequent Access");
    EXPECT_EQ(StorageCapabilities::option("standard_ia", S3Provider::aws)->title, "Standard-IA");
    EXPECT_EQ(StorageCapabilities::option(std::nullopt, S3Provider::supabase)->id, "STANDARD");
    for (const S3Provider provider : {S3Provider::aws, S3Provider::googleCloudStorage, S3Provider::custom})
        EXPECT_EQ(StorageCapabilities::option("REDUCED_REDUNDANCY", provider), std::nullopt);

    const std::int64_t last = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(StorageCapabilities::sortIndex("COLDLINE", S3Provider::googleCloudStorage), 2);
    // Google has no `GLACIER`, so the rank is its position in the Amazon list, 5. `COLDLINE` above
    // is ranked in Google's own list, 2.
    EXPECT_EQ(StorageCapabilities::sortIndex("GLACIER", S3Provider::googleCloudStorage), 5);
    // An id in no catalogue gets the largest value, which places it after every known class.
    EXPECT_EQ(StorageCapabilities::sortIndex("UNKNOWN", S3Provider::googleCloudStorage), last);
    EXPECT_EQ(StorageCapabilities::sortIndex(std::nullopt, S3Provider::cloudflare), 0);

    EXPECT_EQ(StorageClassOption::forStorageClass("GLACIER")->title, "Glacier Flexible");
    EXPECT_EQ(StorageClassOption::forStorageClass("COLDLINE")->title, "Coldline");
    // No provider is given here, so an id that two catalogues share resolves to Amazon's title.
    // Unlike `option`, this lookup doesn't normalise: lower-case `glacier` finds nothing.
    EXPECT_EQ(StorageClassOption::forStorageClass("STANDARD_IA")->title, "Standard-IA");
    EXPECT_EQ(StorageClassOption::forStorageClass("glacier"), std::nullopt);
}

TEST(StorageCapabilitiesTest, OnlyAmazonArchiveClassesNeedARestore) {
    for (const char* id : {"GLACIER", "deep_archive", " Glacier "}) {
        EXPECT_TRUE(StorageCapabilities::isArchiveStorageClass(id)) << id;
        EXPECT_TRUE(ferrowyn::storageClassRequiresRestore(id)) << id;
    }
    // Google's `ARCHIVE` and Amazon's `GLACIER_IR` sound like archive classes but can be read
    // without a restore.
    for (const char* id : {"GLACIER_IR", "STANDARD", "ARCHIVE", "COLDLINE", "", "INTELLIGENT_TIERING"}) {
        EXPECT_FALSE(StorageCapabilities::isArchiveStorageClass(id)) << id;
        EXPECT_FALSE(ferrowyn::storageClassRequiresRestore(id)) << id;
    }
    EXPECT_FALSE(ferrowyn::storageClassRequiresRestore(std::nullopt));
}

TEST(BucketVersioningStateTest, ParsesStatusesAndRawValues) {
    using K = BucketVersioningState::Kind;
    // Case is ignored, and text that isn't recognised counts as unversioned. That includes the
    // word `unsupported`, so a status string can't produce that kind.
    const std::vector<std::pair<std::optional<std::string>, K>> statuses{
        {"Enabled", K::enabled},        {"SUSPENDED", K::suspended},  {"", K::unversioned},
        {std::nullopt, K::unversioned}, {"Disabled", K::unversioned}, {"unsupported", K::unversioned}};
    for (const auto& [status, kind] : statuses) {
        EXPECT_EQ(BucketVersioningState::fromStatus(status).kind(), kind) << status.value_or("<absent>");
        EXPECT_EQ(BucketVersioningState::parse(status).kind(), kind);
    }
    // Raw values must survive a round trip for all four kinds, including `unsupported`, which
    // status parsing never yields here.
    for (const K kind : {K::unversioned, K::enabled, K::suspended, K::unsupported}) {
        const BucketVersioningState state(kind);
        EXPECT_EQ(BucketVersioningState::fromRawValue(state.rawValue()), state);
        EXPECT_EQ(BucketVersioningState::isEnabledOrSuspended(state),
                  kind == K::enabled || kind == K::suspended);
    }
    // Raw values are matched strictly: the spelling accepted as a status above is rejected here
    // instead of becoming unversioned.
    EXPECT_EQ(BucketVersioningState::fromRawValue("Enabled"), std::nullopt);
    EXPECT_FALSE(BucketVersioningState::isEnabledOrSuspended(std::nullopt));
}
