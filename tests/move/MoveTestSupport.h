#pragma once

// A bucket on the local server for the move engine's tests: objects written and read through the storage
// service, the bucket's state as key -> ETag (the MD5 of the bytes) or as key -> bytes (each object read
// back whole: a copy of an object uploaded in parts has an ETag of its own), and a journal in a folder of
// its own.

#include "app/move/S3MoveCoordinator.h"
#include "app/move/S3MoveJournalStore.h"
#include "app/storage/S3MovePlan.h"
#include "app/storage/S3Service.h"
#include "core/S3Copier.h"

#include "s3/S3TransferTestSupport.h"
#include "storage/StorageTestSupport.h"
#include "support/Process.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn::test::move {

using BucketState = std::map<std::string, std::string>; // key -> ETag, or key -> bytes

class MoveBucket {
public:
    MoveBucket(S3TestServer& server, const std::string& prefix)
        : server_(server), bucket_(std::make_unique<transfer::TransferBucket>(server, prefix)),
          service_(std::make_shared<S3Service>(credentialsFor(server))),
          journalFolder_(makeTemporaryDirectory("ferrowyn-move-journal")) {}
    ~MoveBucket() { removeTree(journalFolder_); }

    const std::string& name() const { return bucket_->name(); }
    transfer::TransferBucket& bucket() { return *bucket_; }
    const std::shared_ptr<S3Service>& service() const { return service_; }
    const std::string& journalFolder() const { return journalFolder_; }
    std::shared_ptr<S3MoveJournalStore> journal() const {
        return std::make_shared<S3MoveJournalStore>(journalFolder_);
    }
    std::shared_ptr<S3MoveCoordinator> coordinator() const {
        return std::make_shared<S3MoveCoordinator>(service_, journal());
    }

    void put(const std::string& key, const std::string& body) { service_->uploadFile(body, key, name(), std::nullopt); }
    // An object uploaded in two parts: its ETag is that of the parts ("…-2"), not the MD5 of its bytes.
    void putInTwoParts(const std::string& key, const std::string& first, const std::string& second) {
        core::S3Client client(transfer::configurationFor(server_));
        core::S3Operations operations(client);
        const std::string uploadId = operations.createMultipartUpload({name(), key}).uploadId.value();
        std::vector<core::CompletedPart> parts;
        for (const std::string* body : {&first, &second}) {
            core::UploadPartRequest part{name(), key, uploadId, static_cast<int>(parts.size()) + 1, *body};
            parts.push_back({part.partNumber, operations.uploadPart(std::move(part)).eTag.value_or("")});
        }
        operations.completeMultipartUpload({name(), key, uploadId, parts});
    }
    std::string body(const std::string& key) const { return service_->downloadObject(key, name(), std::nullopt, std::nullopt); }
    void folder(const std::string& key) { service_->createFolder(key.substr(0, key.size() - 1), name()); }
    BucketState state() const {
        BucketState state;
        for (const S3MoveObjectSnapshot& object : service_->listMoveObjects(name(), ""))
            state[object.key] = object.eTag.value_or("");
        return state;
    }
    BucketState contents() const {
        BucketState contents;
        for (const S3MoveObjectSnapshot& object : service_->listMoveObjects(name(), ""))
            contents[object.key] = body(object.key);
        return contents;
    }
    S3MoveObjectSnapshot snapshot(const std::string& key) const { return service_->getMoveObject(key, name()); }
    S3MovePlan plan(const std::vector<std::string>& selection, const std::string& destinationPrefix) const {
        std::vector<S3MoveObjectSnapshot> items;
        for (const std::string& key : selection)
            items.push_back({key, 0, std::nullopt, key.ends_with('/')});
        return prepareMovePlan(items, name(), destinationPrefix, "/", *service_, core::Uuid::random());
    }

private:
    S3TestServer& server_;
    std::unique_ptr<transfer::TransferBucket> bucket_;
    std::shared_ptr<S3Service> service_;
    std::string journalFolder_;
};

// What the bucket must hold once `plan` moved everything, given what it held before.
inline BucketState movedState(BucketState before, const S3MovePlan& plan) {
    BucketState after = before;
    for (const S3MoveEntry& entry : plan.entries)
        after.erase(entry.source.key);
    for (const S3MoveEntry& entry : plan.entries)
        after[entry.destinationKey] = before.at(entry.source.key);
    return after;
}

} // namespace ferrowyn::test::move
