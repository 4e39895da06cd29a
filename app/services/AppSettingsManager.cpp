#include "app/services/AppSettingsManager.h"

#include "app/services/NotificationCenter.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace ferrowyn {

namespace json = core::json;

namespace {

struct StoredSettings {
    std::optional<AppSettings> readable; // absent when nothing of the document can be read
    std::optional<std::string> problem;
    json::Json document; // as parsed; null when it is no JSON object
};

// Reads what can be read, noting the first fault. The stored links are presigned URLs: no fault
// text may quote the document.
StoredSettings readStored(const QVariant& stored) {
    StoredSettings result;
    const std::optional<QByteArray> bytes = UserDefaults::bytesOf(stored);
    if (!bytes) {
        result.problem = "the stored value is not text";
        return result;
    }
    const QByteArray& data = *bytes;
    const json::Json parsed =
        json::Json::parse(data.cbegin(), data.cend(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        result.problem = "the stored settings are not valid JSON";
        return result;
    }
    if (!parsed.is_object()) {
        result.problem = "the stored settings are not a JSON object";
        return result;
    }
    std::vector<std::string> problems;
    result.readable = AppSettings::fromJson(parsed, &problems);
    result.document = parsed;
    if (!problems.empty()) {
        result.problem = problems.front();
        if (problems.size() > 1)
            *result.problem += " (and " + std::to_string(problems.size() - 1) + " more)";
    }
    return result;
}

} // namespace

AppSettingsManager::AppSettingsManager(UserDefaults& userDefaults, QObject* parent)
    : QObject(parent), userDefaults_(&userDefaults), linkExpiry_(new QTimer(this)) {
    linkExpiry_->setSingleShot(true);
    connect(linkExpiry_, &QTimer::timeout, this, &AppSettingsManager::retireExpiredLinks);
    load();
}

void AppSettingsManager::setSettings(AppSettings settings) {
    settings_ = std::move(settings);
    scheduleLinkExpiry();
    emit settingsChanged();
}

void AppSettingsManager::retireExpiredLinks() {
    const auto now = std::chrono::system_clock::now();
    bool changed = false;
    AppSettings settings = settings_;
    for (PresignedURLRecord& link : settings.sharedLinks)
        changed = retireExpiredCredential(link, now) || changed;
    if (changed) {
        setSettings(std::move(settings));
        try {
            save();
        } catch (const std::exception&) {
            // the next save writes them retired all the same
        }
    }
    scheduleLinkExpiry();
}

void AppSettingsManager::scheduleLinkExpiry() {
    std::optional<std::chrono::system_clock::time_point> next;
    for (const PresignedURLRecord& link : settings_.sharedLinks)
        if (link.url.find_first_of("?#") != std::string::npos && (!next || link.expirationDate < *next))
            next = link.expirationDate;
    if (!next) {
        linkExpiry_->stop();
        return;
    }
    using namespace std::chrono;
    // Timers count in int milliseconds: a later expiry is looked at again when this one fires.
    const auto wait = duration_cast<milliseconds>(*next - system_clock::now()) + milliseconds(1);
    linkExpiry_->start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

std::optional<UnreadableSettings> AppSettingsManager::load() {
    if (!userDefaults_->contains(settingsKey_))
        return std::nullopt;
    StoredSettings stored = readStored(userDefaults_->value(settingsKey_));
    std::optional<UnreadableSettings> found;
    if (stored.problem) {
        keepIfUnreadable(*stored.problem);
        found = unreadable_;
        emit unreadableSettingsFound();
        // No link of a document that could not be read at all is on offer, so none of its session
        // tokens is of use: they go as in the kept copy.
        if (!stored.readable)
            forgetSessionTokens({});
    }
    if (stored.readable) {
        // Links that expired while the application was closed lose their credentials now. A document
        // that could not be read whole is kept as it is: it is written again only when the user saves.
        AppSettings readable = std::move(*stored.readable);
        const auto now = std::chrono::system_clock::now();
        bool retired = false;
        for (PresignedURLRecord& link : readable.sharedLinks)
            retired = retireExpiredCredential(link, now) || retired;
        std::vector<std::string> liveTokens;
        for (const PresignedURLRecord& link : readable.sharedLinks)
            if (std::optional<std::string> token = sessionTokenOf(link.url))
                liveTokens.push_back(std::move(*token));
        setSettings(std::move(readable));
        if (retired && !stored.problem) {
            try {
                save();
            } catch (const std::exception&) {
                // the next save writes them retired all the same
            }
        } else if (stored.problem) {
            // Not even a damaged document keeps a credential past its link's expiry, nor one of a record
            // it cannot load, wherever the damage is: the expiry is read from each record as stored.
            const auto links = stored.document.find("sharedLinks");
            const std::optional<std::vector<std::string>> tokens =
                links == stored.document.end() || links->is_null()
                    ? std::optional<std::vector<std::string>>(std::vector<std::string>())
                    : retiredSessionTokens(*links, now);
            if (!tokens) {
                forgetSessionTokens({});
            } else {
                std::vector<std::string> unused;
                for (const std::string& token : *tokens)
                    if (std::find(liveTokens.begin(), liveTokens.end(), token) == liveTokens.end())
                        unused.push_back(token);
                if (!unused.empty())
                    forgetSessionTokens(unused);
            }
        }
    }
    return found;
}

void AppSettingsManager::save() {
    std::string document;
    try {
        document = toJson(settings_).dump();
    } catch (const nlohmann::json::type_error&) {
        throw SettingsEncodingError("a text of the settings is not valid UTF-8");
    }
    if (userDefaults_->contains(settingsKey_)) {
        const StoredSettings stored = readStored(userDefaults_->value(settingsKey_));
        // Reported only when not met before: the document loaded at start-up was reported then.
        if (stored.problem && keepIfUnreadable(*stored.problem))
            emit unreadableSettingsFound();
    }
    userDefaults_->setText(settingsKey_, QString::fromStdString(document));
    std::exception_ptr writeFailure;
    try {
        userDefaults_->sync();
    } catch (const UserDefaults::WriteError&) {
        writeFailure = std::current_exception();
    }
    NotificationCenter::defaultCenter().post(QString::fromLatin1(shortcutsDidChange));
    if (writeFailure)
        std::rethrow_exception(writeFailure);
}

// In a stored document that could not be read whole, the given session tokens (all of them when none
// is given) become "removed", as in the document's kept copy; every other byte stays as it was.
void AppSettingsManager::forgetSessionTokens(const std::vector<std::string>& tokens) {
    const QVariant stored = userDefaults_->value(settingsKey_);
    if (stored.typeId() != QMetaType::QString)
        return;
    const QString before = stored.toString();
    QString text = tokens.empty() ? UserDefaults::withoutSessionTokens(stored).toString() : before;
    for (const std::string& token : tokens)
        text.replace(QStringLiteral("X-Amz-Security-Token=") + QString::fromStdString(token),
                     QStringLiteral("X-Amz-Security-Token=removed"));
    if (text == before)
        return;
    userDefaults_->setText(settingsKey_, text);
    try {
        userDefaults_->sync();
    } catch (const UserDefaults::WriteError&) {
        // the next write that succeeds carries it
    }
}

bool AppSettingsManager::keepIfUnreadable(const std::string& problem) {
    const UserDefaults::KeptCopy copy =
        userDefaults_->keepUnreadable(settingsKey_, QLatin1String(unreadableBackupPrefix));
    unreadable_ = UnreadableSettings{settingsKey_, copy.key, problem};
    return copy.madeNow;
}

} // namespace ferrowyn
