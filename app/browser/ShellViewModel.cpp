/*
 * Supplies ShellViewModel bodies that do no work: the void methods ignore their arguments and
 * change no state, and the coroutines finish at once. Only prompter() hands anything back.
 */
#include "app/browser/ShellViewModel.h"

namespace ferrowyn {

ShellViewModel::~ShellViewModel() = default;

QCoro::Task<> ShellViewModel::refreshCurrentBucket(bool) {
    // The co_return makes this a coroutine; without it the body would end without producing the
    // Task that callers await.
    co_return;
}
void ShellViewModel::setSearchText(const QString&) {}
void ShellViewModel::setPreviewPanelVisible(bool) {}
void ShellViewModel::setSwitchingBucket(bool) {}
void ShellViewModel::closeSelectedBucket() {}
void ShellViewModel::trimCachesToSelectedBucket() {}
void ShellViewModel::presentLargeBucketSearchAlert(const S3BucketSummary&, const core::Uuid&) {}
void ShellViewModel::uploadFiles(const QStringList&) {}
void ShellViewModel::clearUploadsIfIdle() {}
void ShellViewModel::cancelAllDownloads() {}

Prompter& ShellViewModel::prompter() {
    // Built on the first call and shared by every ShellViewModel, so the returned reference
    // outlives any one instance and callers must not delete it.
    static DecliningPrompter declining;
    return declining;
}
QCoro::Task<> ShellViewModel::promptExternalEditUploadsIfNeeded() {
    co_return;
}
QCoro::Task<> ShellViewModel::refreshRestoringObjects() {
    co_return;
}
void ShellViewModel::removeDataSource(const DataSource&) {}
void ShellViewModel::handleSSOExpiredLogin() {}
void ShellViewModel::cancelSSOExpiredAlert() {}
QCoro::Task<> ShellViewModel::confirmLargeBucketAlert() {
    co_return;
}
void ShellViewModel::clearPendingLargeBucketAlert() {}
void ShellViewModel::cancelLargeBucketIndexing() {}
void ShellViewModel::presentRestoreSheetForObject(const S3ObjectSummary&, const std::string&) {}

} // namespace ferrowyn
