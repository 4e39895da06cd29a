#pragma once

#include "app/model/ArchiveRestoreState.h"
#include "app/model/S3ObjectSummary.h"
#include "app/model/S3Provider.h"

#include <QString>

#include <optional>

namespace ferrowyn {

struct StorageCapabilities;

enum class StorageClassTagStyle { plain, muted, archived, restoring, restored };

// How the Class column shows an object's storage class and archive state.
struct StorageClassPresentation {
    QString text;
    StorageClassTagStyle style = StorageClassTagStyle::plain;
    std::optional<QString> symbolName;
    std::optional<QString> toolTip;
    bool operator==(const StorageClassPresentation&) const = default;

    // The tag of a class in an archive state on the provider. A missing class is "STANDARD", except on
    // Google Cloud Storage, where it shows a muted dash.
    static StorageClassPresentation make(const std::optional<std::string>& storageClass,
                                         const ArchiveRestoreState& state, S3Provider provider);
};

// The presentation of an object's class for the provider of the current connection.
StorageClassPresentation storageClassPresentation(const S3ObjectSummary& object, S3Provider provider);

// The title of a storage class for the provider, whatever the object's archive state: the catalogue
// title of the trimmed, upper-cased id (missing or empty is "STANDARD"), else that id; a missing id on
// Google Cloud Storage is a dash.
QString storageClassText(const std::optional<std::string>& storageClass, S3Provider provider);
// "Ready until <date>", "Ready", "Archived - restore to open", "Restoring"; none for the state none.
std::optional<QString> restoreStatusText(const ArchiveRestoreState& state);

// Why objects on these capabilities cannot change class: the endpoint offers a single class ("Only the
// Standard storage class is available on this endpoint"); none when there is a choice, or no class at all.
std::optional<QString> storageClassChangeUnavailableReason(const StorageCapabilities& capabilities);

// Archived (must be restored first) or being restored; never a folder.
bool isArchivedOrRestoring(const S3ObjectSummary& object);
// Archived and not restored (no restored copy, no restore running).
bool isArchived(const S3ObjectSummary& object);

} // namespace ferrowyn
