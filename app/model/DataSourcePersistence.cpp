#include "app/model/DataSourcePersistence.h"

#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"

#include <array>
#include <map>

namespace ferrowyn {

namespace json = core::json;

namespace {

struct DecodedList {
    std::vector<DataSource> readable;
    std::optional<std::string> problem;
};

// Older lists held secrets: a parse error must not echo any of the stored text.
std::optional<json::Json> parseList(const QByteArray& data) {
    json::Json parsed = json::Json::parse(data.cbegin(), data.cend(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Reads what can be read, noting the first fault.
DecodedList decodeReadable(const QVariant& stored) {
    DecodedList result;
    const std::optional<QByteArray> bytes = UserDefaults::bytesOf(stored);
    if (!bytes) {
        result.problem = "the stored value is not text";
        return result;
    }
    const QByteArray& data = *bytes;
    const std::optional<json::Json> parsed = parseList(data);
    if (!parsed) {
        result.problem = "the stored list is not valid JSON";
        return result;
    }
    if (!parsed->is_array()) {
        result.problem = "the stored list is not a JSON array";
        return result;
    }
    std::size_t index = 0;
    for (const auto& record : *parsed) {
        try {
            result.readable.push_back(DataSource::fromJson(record));
        } catch (const json::DecodingError& e) {
            if (!result.problem)
                result.problem = "connection " + std::to_string(index + 1) + " cannot be read: " + e.what();
        }
        ++index;
    }
    return result;
}

// All or nothing, as migration needs it.
std::vector<DataSource> decodeStrict(const QByteArray& data) {
    const std::optional<json::Json> parsed = parseList(data);
    if (!parsed)
        throw json::DecodingError("the stored connection list is not valid JSON");
    if (!parsed->is_array())
        throw json::DecodingError("the stored connection list is not a JSON array");
    std::vector<DataSource> list;
    for (const auto& record : *parsed)
        list.push_back(DataSource::fromJson(record));
    return list;
}

constexpr std::array<const char*, 3> secretFields = {"accessKeyId", "secretAccessKey", "sessionToken"};

// Empties every secret field of every record, wherever it sits in the document; true when one held a
// value.
bool dropSecrets(json::Json& value) {
    bool dropped = false;
    if (value.is_object()) {
        for (const char* field : secretFields) {
            auto it = value.find(field);
            if (it == value.end())
                continue;
            const bool empty =
                it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
            if (!empty) {
                *it = "";
                dropped = true;
            }
        }
        for (auto& [name, member] : value.items())
            dropped = dropSecrets(member) || dropped;
    } else if (value.is_array()) {
        for (auto& element : value)
            dropped = dropSecrets(element) || dropped;
    }
    return dropped;
}

// What a kept copy of an unreadable list may hold in the settings file: the list less its secrets. A
// list written by an older version held them inline; those go to the keyring instead.
struct KeptForm {
    QVariant settingsValue;
    std::optional<std::string> keyringValue; // the whole stored text, when it held a secret
};

KeptForm keptForm(const QVariant& stored) {
    const std::optional<QByteArray> bytes = UserDefaults::bytesOf(stored);
    if (!bytes)
        return {stored, std::nullopt};
    std::optional<json::Json> parsed = parseList(*bytes);
    if (parsed) {
        if (!dropSecrets(*parsed))
            return {stored, std::nullopt};
        return {QString::fromStdString(parsed->dump()), bytes->toStdString()};
    }
    // Text that is no JSON cannot be told apart: if it names a secret field, all of it is a secret.
    for (const char* field : secretFields)
        if (bytes->contains(field))
            return {QString(), bytes->toStdString()};
    return {stored, std::nullopt};
}

bool holdsSecret(const S3Credentials& c) {
    return !c.accessKeyId.empty() || !c.secretAccessKey.empty() ||
           (c.sessionToken && !c.sessionToken->empty());
}

// A profile connection resolves its keys itself: whatever a list held for it is not used.
bool usesProfile(const S3Credentials& c) {
    return c.profileName && !c.profileName->empty();
}

void clearSecrets(S3Credentials& c) {
    c.accessKeyId.clear();
    c.secretAccessKey.clear();
    c.sessionToken.reset();
}

} // namespace

DataSourcePersistence::DataSourcePersistence(UserDefaults& userDefaults, DataSourceSecretStore secretStore)
    : userDefaults_(&userDefaults), secretStore_(std::move(secretStore)) {}

QString DataSourcePersistence::storageKey(const std::optional<core::Uuid>& workspaceId) {
    QString key = QString::fromLatin1(savedDataSourcesKey);
    if (workspaceId)
        key += QLatin1Char('_') + QString::fromStdString(workspaceId->toString());
    return key;
}

QByteArray DataSourcePersistence::encodeWithoutSecrets(const std::vector<DataSource>& dataSources) const {
    json::Json list = json::Json::array();
    for (DataSource copy : dataSources) {
        copy.credentials.accessKeyId.clear();
        copy.credentials.secretAccessKey.clear();
        copy.credentials.sessionToken.reset();
        list.push_back(toJson(copy));
    }
    return QByteArray::fromStdString(list.dump());
}

void DataSourcePersistence::save(const std::vector<DataSource>& dataSources, const QString& key) const {
    const QByteArray data = encodeWithoutSecrets(dataSources);
    std::map<core::Uuid, S3Credentials> credentials;
    for (const auto& dataSource : dataSources)
        credentials[dataSource.id] = dataSource.credentials; // a later duplicate id wins
    secretStore_.applyCredentialUpdates(credentials);
    storeList(key, data);
}

void DataSourcePersistence::remove(const std::set<core::Uuid>& ids, const std::vector<DataSource>& current,
                                   const QString& key) const {
    std::vector<DataSource> remaining;
    for (const auto& dataSource : current)
        if (!ids.contains(dataSource.id))
            remaining.push_back(dataSource);
    const QByteArray data = encodeWithoutSecrets(remaining);
    secretStore_.removeSecrets(ids);
    storeList(key, data);
}

void DataSourcePersistence::storeList(const QString& key, const QByteArray& data) const {
    preserveIfUnreadable(key);
    userDefaults_->setText(key, QString::fromUtf8(data));
    userDefaults_->sync();
}

void DataSourcePersistence::migrateCredentials(const QString& key) const {
    if (!userDefaults_->contains(key))
        return;
    const std::optional<QByteArray> data = userDefaults_->data(key);
    if (!data)
        throw json::DecodingError("the stored connection list is not text");
    const std::vector<DataSource> list = decodeStrict(*data);
    for (const auto& dataSource : list) {
        if (holdsSecret(dataSource.credentials)) {
            save(list, key);
            break;
        }
    }
    secretStore_.migrateLegacySecrets(list);
}

void DataSourcePersistence::migrateLegacyCredentials() const {
    const QString base = QString::fromLatin1(savedDataSourcesKey);
    QStringList keys;
    for (const QString& key : userDefaults_->allKeys())
        if (key == base || key.startsWith(base + QLatin1Char('_')))
            keys.push_back(key);
    keys.sort(); // the list from before workspaces comes first
    std::exception_ptr firstFailure;
    for (const QString& key : keys) {
        try {
            migrateCredentials(key);
        } catch (const std::exception&) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

DataSourcePersistence::LoadResult DataSourcePersistence::load(const QString& key) const {
    LoadResult result;
    if (!userDefaults_->contains(key))
        return result;
    DecodedList decoded = decodeReadable(userDefaults_->value(key));
    if (decoded.problem)
        result.unreadable = preserveIfUnreadable(key);

    for (DataSource& dataSource : decoded.readable) {
        S3Credentials& c = dataSource.credentials;
        if (usesProfile(c)) {
            clearSecrets(c);
        } else if (!holdsSecret(c)) {
            try {
                if (auto secrets = secretStore_.loadSecrets(dataSource.id)) {
                    c.accessKeyId = secrets->accessKeyId;
                    c.secretAccessKey = secrets->secretAccessKey;
                    c.sessionToken = secrets->sessionToken;
                }
            } catch (const std::exception&) {
                // The connection stays, without secrets; the caller reports the first failure.
                if (!result.secretFailure)
                    result.secretFailure = std::current_exception();
            }
        }
    }
    result.dataSources = std::move(decoded.readable);
    return result;
}

std::vector<DataSource> DataSourcePersistence::loadWithoutSecrets(const QString& key) const {
    if (!userDefaults_->contains(key))
        return {};
    std::vector<DataSource> list = decodeReadable(userDefaults_->value(key)).readable;
    for (DataSource& dataSource : list)
        if (usesProfile(dataSource.credentials))
            clearSecrets(dataSource.credentials);
    return list;
}

std::optional<UnreadableConnectionList>
DataSourcePersistence::preserveIfUnreadable(const QString& key) const {
    if (!userDefaults_->contains(key))
        return std::nullopt;
    const QVariant stored = userDefaults_->value(key);
    const DecodedList decoded = decodeReadable(stored);
    if (!decoded.problem)
        return std::nullopt;

    const KeptForm kept = keptForm(stored);
    const UserDefaults::KeptCopy copy =
        userDefaults_->keepCopy(key, QLatin1String(unreadableBackupPrefix), kept.settingsValue);
    if (copy.madeNow) {
        // The secrets are in the keyring before the copy without them reaches the file.
        if (kept.keyringValue)
            secretStore_.backingStore()->save(copy.key.toStdString(), *kept.keyringValue);
        userDefaults_->sync();
    }
    std::string reason = *decoded.problem;
    if (kept.keyringValue)
        reason += "; its secrets were left out of the kept copy, which is whole in the keyring under the "
                  "same name";
    return UnreadableConnectionList{key, copy.key, std::move(reason)};
}

} // namespace ferrowyn
