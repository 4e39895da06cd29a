/*
 * Holds the editable state of one storage connection and turns it into credentials, a connection
 * test, a save or an AWS single sign-on login. Setters normalise input, adjust dependent fields
 * and emit changed(); getters derive the region, name, validation and message from those fields.
 * Testing and submitting share a path: commit the pending bucket, validate, build credentials,
 * then start a coroutine that logs an attempt and writes its result back unless the form is gone
 * or its token is cancelled. Login signals count only while their runner is the current one.
 */
#include "app/connections/views/ConnectView.h"

#include "app/connections/ConnectionFormActions.h"
#include "app/model/AWSConfigParser.h"
#include "app/services/AnalyticsValue.h"
#include "app/services/ProductAnalytics.h"
#include "app/storage/S3Service.h"

#include <QUrl>

#include <algorithm>
#include <exception>
#include <utility>

namespace ferrowyn {

namespace {

// A failure as the diagnostics window tells it, from the same classification of the recorded attempt;
// the flow's own words stay where the attempt says nothing more (no request was answered or captured).
// What a credential helper printed stays below the diagnosis.
QString diagnosedFailure(const ConnectionAttemptLog& log, const QUuid& attempt, const QString& flowMessage) {
    const std::optional<ConnectionErrorResolution> resolution = log.failureOf(attempt);
    if (!resolution || resolution->type == ConnectionErrorType::unknown ||
        resolution->type == ConnectionErrorType::pending || resolution->type == ConnectionErrorType::connected)
        return flowMessage;
    QString text = QString::fromStdString(resolution->explanation());
    // The slice starts at the first line break and keeps it, so "Denied\nhelper text" becomes the
    // explanation followed by "\nhelper text". A one-line message is replaced entirely.
    if (const qsizetype helperOutput = flowMessage.indexOf(QLatin1Char('\n')); helperOutput >= 0)
        text += flowMessage.mid(helperOutput);
    return text;
}


// A string_view need not end in a null byte, so the length is passed explicitly.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The comparison is exact and case-sensitive. An empty value matches only if the list itself holds
// an empty string.
bool listContains(const std::vector<std::string>& list, const QString& value) {
    const std::string text = value.toStdString();
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool isLineBreakOrSpace(QChar c) {
    // The listed code points are line feed to carriage return, next line, and the Unicode line and
    // paragraph separators.
    const char16_t u = c.unicode();
    return c.isSpace() || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The provider's endpoint fragments and the message when none is found; none for providers
// without a domain rule.
struct DomainRule {
    // These views do not own their text, so they must point at storage that outlives the rule, as
    // the host constants do. The first one is quoted in the message; a match on any one satisfies
    // the rule.
    std::vector<std::string_view> fragments;
    QString message;
};

std::optional<DomainRule> domainRule(S3ProviderType provider) {
    auto rule = [](std::string_view prefix, std::vector<std::string_view> fragments) {
        // Copied out before the vector is moved on the next line, because calling front() on the
        // moved-from list would be invalid. The copy stays usable since it points at the
        // characters, not at the vector. The list must not be empty.
        const std::string_view shown = fragments.front();
        return DomainRule{std::move(fragments), qs(prefix) + QStringLiteral(" endpoint should contain '") +
                                                    qs(shown) + QLatin1Char('\'')};
    };
    switch (provider) {
    case S3ProviderType::googleCloudStorage:
        return rule("Google cloud storage",
                    {S3ProviderHosts::googleCloudStorage, S3ProviderHosts::googleCloudStorageHyphenated,
                     S3ProviderHosts::googleRegional});
    case S3ProviderType::cloudflareR2:
        return rule("Cloudflare R2", {S3ProviderHosts::cloudflareR2});
    case S3ProviderType::backblazeB2:
        return rule("Backblaze B2", {S3ProviderHosts::backblazeB2});
    case S3ProviderType::digitalOceanSpaces:
        return rule("DigitalOcean Spaces", {S3ProviderHosts::digitalOceanSpaces});
    case S3ProviderType::wasabi:
        return rule("Wasabi", {S3ProviderHosts::wasabi});
    case S3ProviderType::supabase:
        return rule("Supabase", {S3ProviderHosts::supabase});
    // These providers get no fragment check. As the switch has no default, a compiler that warns
    // about unhandled enumerators will point here when a provider is added.
    case S3ProviderType::awsS3:
    case S3ProviderType::minIO:
    case S3ProviderType::other:
        break;
    }
    return std::nullopt;
}

// A bare host name gives false, which makes endpointValidationMessage() skip the domain check.
bool hasScheme(const QString& endpoint) {
    return endpoint.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           endpoint.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

} // namespace

// The actions and the log are borrowed. They must outlive the form and also a test or save still
// running when the form goes away, since those coroutines keep using both to close their attempt.
ConnectView::ConnectView(ConnectionFormActions& actions, ConnectionAttemptLog& log,
                         std::optional<DataSource> dataSourceToEdit, QObject* parent)
    : QObject(parent), actions_(&actions), log_(&log), dataSourceToEdit_(std::move(dataSourceToEdit)),
      clock_([] { return QDateTime::currentDateTime(); }),
      awsCLICandidates_(SSOLoginRunner::defaultCandidatePaths()) {
    // A new connection keeps the members' default values; the rest of the constructor loads the
    // stored ones.
    if (!dataSourceToEdit_)
        return;
    const DataSource& edited = *dataSourceToEdit_;
    const S3Credentials& stored = edited.credentials;
    connectionName_ = QString::fromStdString(edited.name);
    endpoint_ = QString::fromStdString(stored.endpoint.value_or(""));
    customDomainURL_ = QString::fromStdString(edited.customDomainURL.value_or(""));
    accessKeyId_ = QString::fromStdString(stored.accessKeyId);
    secretAccessKey_ = QString::fromStdString(stored.secretAccessKey);
    if (stored.bucketNames)
        for (const auto& name : *stored.bucketNames)
            bucketNames_.append(QString::fromStdString(name));
    const bool namesSingleBucket = stored.endpoint && !stored.endpoint->empty() &&
                                   S3Service::parseBucketSpecificEndpoint(*stored.endpoint);
    // A stored bucket list turns listing off even when it is present but empty; only an unset list
    // with an endpoint that names no bucket leaves it on.
    canListBuckets_ = !stored.bucketNames && !namesSingleBucket;
    // The provider must be known before applyRegion(), which looks the region up in that
    // provider's list. It is assigned directly because setSelectedProvider() would reset the
    // region to the default.
    selectedProvider_ = detectProvider(stored.endpoint);
    applyRegion(QString::fromStdString(stored.region));
    // An empty profile name counts as none, so the authentication method then stays at its
    // default.
    if (stored.profileName && !stored.profileName->empty()) {
        authMethod_ = AuthMethod::profile;
        selectedProfileName_ = QString::fromStdString(*stored.profileName);
    }
}

ConnectView::~ConnectView() {
    // Nothing started here outlives the form.
    if (testCancel_)
        testCancel_->cancel();
    if (saveCancel_)
        saveCancel_->cancel();
    // Tests and saves finish their own log attempts in their coroutines. A login has no coroutine,
    // so its attempt is closed here, or it would stay open in the log.
    if (!ssoAttempt_.isNull()) {
        log_->addLog(ssoAttempt_, "User cancelled SSO login", ConnectionAttemptLog::Status::warning);
        log_->finishAttempt(ssoAttempt_, false);
    }
}

// Stores first and emits afterwards, so listeners read the new value. Equal values emit nothing,
// which also stops a listener that writes the same value back from looping.
template <typename T> void ConnectView::assign(T& field, const T& value) {
    if (field == value)
        return;
    field = value;
    emit changed();
}

// Edits

void ConnectView::setSelectedProvider(S3ProviderType provider) {
    if (provider == selectedProvider_)
        return;
    // The dependent fields are updated before the single signal, so listeners never see the new
    // provider with the old provider's region.
    selectedProvider_ = provider;
    handleProviderChange(provider);
    emit changed();
}

void ConnectView::handleProviderChange(S3ProviderType provider) {
    // The old region may not exist at the new provider, so both region fields are reset, even
    // while editing.
    region_ = QString::fromStdString(defaultRegion(provider));
    customRegion_.clear();
    shouldShowValidation_ = false;
    // An edit keeps its endpoint and bucket settings when the provider changes; the steps below
    // prefill a new connection only.
    if (isEditing())
        return;
    switch (provider) {
    case S3ProviderType::googleCloudStorage:
        endpoint_ = QStringLiteral("https://") + qs(S3ProviderHosts::googleCloudStorage);
        break;
    // Whatever endpoint was already typed is kept for this provider, while the default branch
    // clears it.
    case S3ProviderType::other:
        break;
    default:
        endpoint_.clear();
        break;
    }
    // Names already in bucketNames_ stay there, but credentials() leaves them out while listing is
    // on.
    canListBuckets_ = true;
}

void ConnectView::setAuthMethod(AuthMethod method) {
    assign(authMethod_, method);
}

void ConnectView::setSelectedProfileName(const QString& name) {
    if (name == selectedProfileName_)
        return;
    selectedProfileName_ = name;
    applyProfileRegion(name);
    emit changed();
}

// The first profile with this name decides. If it has no region, or no profile matches, the
// current region stays as it is.
void ConnectView::applyProfileRegion(const QString& profileName) {
    const std::string name = profileName.toStdString();
    for (const auto& profile : availableProfiles_) {
        if (profile.name != name)
            continue;
        if (profile.region)
            applyRegion(QString::fromStdString(*profile.region));
        return;
    }
}

// Keeps the two region fields consistent with the provider's list. If "lab-1" is not listed,
// region_ becomes customRegionTag and customRegion_ becomes "lab-1", which effectiveRegion() then
// returns. An unlisted empty region ends up as an empty custom one, and canSubmit() refuses that.
void ConnectView::applyRegion(const QString& region) {
    if (listContains(regions(selectedProvider_), region)) {
        region_ = region;
        customRegion_.clear();
    } else {
        region_ = QString::fromLatin1(customRegionTag);
        customRegion_ = region;
    }
}

void ConnectView::setConnectionName(const QString& text) {
    assign(connectionName_, text);
}

// Removes whitespace everywhere, not just at the ends: " ab c\n" becomes "abc". This suits
// endpoints, domains and keys, where a pasted line break would otherwise become part of the value.
QString ConnectView::strippingWhitespace(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        if (!isLineBreakOrSpace(c))
            result.append(c);
    return result;
}

void ConnectView::setEndpoint(const QString& text) {
    const QString filtered = strippingWhitespace(text);
    // Compared after stripping, so input that differs only in whitespace counts as no change.
    if (filtered == endpoint_)
        return;
    endpoint_ = filtered;
    handleEndpointChange();
    emit changed();
}

// This works one way: an endpoint that names a bucket turns listing off, but replacing it with a
// general one does not turn listing on again.
void ConnectView::handleEndpointChange() {
    if (singleBucketName())
        canListBuckets_ = false;
}

void ConnectView::setCustomDomainURL(const QString& text) {
    assign(customDomainURL_, strippingWhitespace(text));
}

void ConnectView::setAccessKeyId(const QString& text) {
    assign(accessKeyId_, strippingWhitespace(text));
}

void ConnectView::setSecretAccessKey(const QString& text) {
    assign(secretAccessKey_, strippingWhitespace(text));
}

void ConnectView::setRegion(const QString& region) {
    assign(region_, region);
}

void ConnectView::setCustomRegion(const QString& text) {
    assign(customRegion_, text);
}

void ConnectView::setCanListBuckets(bool on) {
    // An endpoint that names one bucket keeps the toggle off.
    if (on && singleBucketName())
        return;
    assign(canListBuckets_, on);
}

// A trailing space acts as the separator: "logs " is stored, then trimmed, added as "logs" and
// cleared from the input.
void ConnectView::setCurrentBucketInput(const QString& text) {
    assign(currentBucketInput_, text);
    if (text.endsWith(QLatin1Char(' ')))
        addBucketFromInput();
}

void ConnectView::addBucketFromInput() {
    const QString name = currentBucketInput_.trimmed();
    if (!name.isEmpty() && !bucketNames_.contains(name)) {
        trackEvent("connection.add_bucket");
        bucketNames_.append(name);
    }
    // The input is cleared and the signal sent even for a blank or duplicate name, so a rejected
    // entry does not linger in the field.
    currentBucketInput_.clear();
    emit changed();
}

void ConnectView::removeBucket(const QString& name) {
    trackEvent("connection.remove_bucket_name");
    // removeAll() returns how many entries went, so an unknown name emits nothing.
    if (bucketNames_.removeAll(name) > 0)
        emit changed();
}

// Picks up a name typed without a trailing space, so it must run before credentials() is built.
// With listing on, bucket names are not sent and the text is left alone.
void ConnectView::commitPendingBucketInput() {
    if (!canListBuckets_ && !currentBucketInput_.trimmed().isEmpty())
        addBucketFromInput();
}

void ConnectView::setProfileSearchText(const QString& text) {
    assign(profileSearchText_, text);
}

// Derived values

bool ConnectView::usesProfile() const {
    // Both conditions are needed because authMethod_ keeps its value when the provider changes; a
    // profile choice left from AWS must not affect another provider.
    return selectedProvider_ == S3ProviderType::awsS3 && authMethod_ == AuthMethod::profile;
}

// A selected name that is not in the loaded list counts as not SSO.
bool ConnectView::isSelectedProfileSSO() const {
    if (!usesProfile())
        return false;
    const std::string name = selectedProfileName_.toStdString();
    for (const auto& profile : availableProfiles_)
        if (profile.name == name)
            return profile.isSSO;
    return false;
}

bool ConnectView::regionIsCustom() const {
    // The second test covers a region_ that is neither the tag nor in the current provider's list.
    // effectiveRegion() treats that case as custom too, and the two must stay in step.
    return region_ == QLatin1String(customRegionTag) || !listContains(regions(selectedProvider_), region_);
}

// Returns region_ only when it is listed for the provider; otherwise the trimmed custom text. The
// result can be empty, which canSubmit() rejects.
QString ConnectView::effectiveRegion() const {
    if (region_ == QLatin1String(customRegionTag))
        return customRegion_.trimmed();
    if (listContains(regions(selectedProvider_), region_))
        return region_.trimmed();
    return customRegion_.trimmed();
}

QString ConnectView::effectiveConnectionName() const {
    const QString typed = connectionName_.trimmed();
    if (!typed.isEmpty())
        return typed;
    if (usesProfile())
        return QStringLiteral("AWS Profile: ") + selectedProfileName_;
    // The suffix is ten digits, two each for year, month, day, hour and minute. The clock is read
    // on each call, so the default name can change from one call to the next.
    return qs(title(selectedProvider_)) + QLatin1Char(' ') + clock_().toString(QStringLiteral("yyMMddHHmm"));
}

// Only Cloudflare R2 uses a custom domain. Text entered there stays in the field after a switch to
// another provider but is not passed on.
std::optional<QString> ConnectView::effectiveCustomDomain() const {
    if (selectedProvider_ != S3ProviderType::cloudflareR2)
        return std::nullopt;
    const QString domain = customDomainURL_.trimmed();
    if (domain.isEmpty())
        return std::nullopt;
    return domain;
}

// A blank endpoint becomes an unset value rather than an empty string, so credentials and log
// entries carry no endpoint at all.
std::optional<std::string> ConnectView::optionalEndpoint() const {
    const QString endpoint = trimmedEndpoint();
    if (endpoint.isEmpty())
        return std::nullopt;
    return endpoint.toStdString();
}

// Builds a fresh snapshot of the form on each call, so edits made after a test or save has started
// do not reach it.
core::S3Credentials ConnectView::credentials() const {
    core::S3Credentials credentials;
    credentials.accessKeyId = trimmedAccessKeyId().toStdString();
    credentials.secretAccessKey = trimmedSecretAccessKey().toStdString();
    credentials.region = effectiveRegion().toStdString();
    credentials.endpoint = optionalEndpoint();
    if (usesProfile())
        credentials.profileName = selectedProfileName_.toStdString();
    // With listing on, or with no names entered, bucketNames stays unset.
    if (!canListBuckets_ && !bucketNames_.isEmpty()) {
        std::vector<std::string> names;
        for (const auto& name : bucketNames_)
            names.push_back(name.toStdString());
        credentials.bucketNames = std::move(names);
    }
    // A session token belongs to its key pair: an edit that keeps the keys keeps the token.
    if (dataSourceToEdit_ && !usesProfile()) {
        const auto& stored = dataSourceToEdit_->credentials;
        // Both halves must match; changing only the secret is enough to drop the stored token.
        if (stored.accessKeyId == credentials.accessKeyId &&
            stored.secretAccessKey == credentials.secretAccessKey)
            credentials.sessionToken = stored.sessionToken;
    }
    return credentials;
}

// Returns nothing when the endpoint is acceptable. Of all the providers, only AWS may leave it
// blank.
std::optional<QString> ConnectView::endpointValidationMessage() const {
    const QString endpoint = trimmedEndpoint();
    if (endpoint.isEmpty()) {
        if (selectedProvider_ == S3ProviderType::awsS3)
            return std::nullopt;
        return QStringLiteral("Endpoint is required for ") + qs(title(selectedProvider_));
    }
    const auto rule = domainRule(selectedProvider_);
    if (!rule || !hasScheme(endpoint))
        return std::nullopt;
    // Host names are case-insensitive, as detection treats them.
    const QString lowered = endpoint.toLower();
    // One matching fragment is enough. The endpoint has been lowercased, so a fragment containing
    // capitals could never match.
    for (const auto fragment : rule->fragments)
        if (lowered.contains(qs(fragment)))
            return std::nullopt;
    return rule->message;
}

// With a profile, only its name and a region are needed; the key fields and the endpoint are not
// checked.
bool ConnectView::canSubmit() const {
    if (usesProfile())
        return !selectedProfileName_.isEmpty() && !effectiveRegion().isEmpty();
    return !trimmedAccessKeyId().isEmpty() && !trimmedSecretAccessKey().isEmpty() &&
           !effectiveRegion().isEmpty() && !endpointValidationMessage();
}

bool ConnectView::isLocationalGCSEndpoint() const {
    if (selectedProvider_ != S3ProviderType::googleCloudStorage)
        return false;
    QString endpoint = trimmedEndpoint().toLower();
    if (endpoint.isEmpty())
        return false;
    // Without a scheme QUrl would read a bare host as a path and host() would come back empty.
    if (!endpoint.startsWith(QLatin1String("http")))
        endpoint.prepend(QLatin1String("https://"));
    const QUrl url(endpoint, QUrl::StrictMode);
    const QString host = url.host();
    if (!url.isValid() || host.isEmpty())
        return false;
    const QString global = qs(S3ProviderHosts::googleCloudStorage);
    // The global host and its subdomains are ruled out before the regional test. The leading dot
    // means a name that merely ends in the same letters is not taken for a subdomain.
    if (host == global || host.endsWith(QLatin1Char('.') + global))
        return false;
    return host.contains(qs(S3ProviderHosts::googleRegional));
}

std::optional<QString> ConnectView::singleBucketName() const {
    if (endpoint_.isEmpty())
        return std::nullopt;
    const std::string endpoint = endpoint_.toStdString();
    // The view points into the local string above, which therefore has to stay alive through the
    // call.
    if (auto bucket = S3Service::parseBucketSpecificEndpoint(std::string_view(endpoint)))
        return QString::fromStdString(*bucket);
    return std::nullopt;
}

bool ConnectView::showsPlainHTTPWarning() const {
    if (selectedProvider_ != S3ProviderType::minIO && selectedProvider_ != S3ProviderType::other)
        return false;
    return !endpoint_.isEmpty() &&
           trimmedEndpoint().startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// The first source with something to say wins: endpoint validation once it is switched on, then
// the form's own error, then the one held by the actions. An empty actions message counts as none.
std::optional<QString> ConnectView::messageLine() const {
    if (shouldShowValidation_)
        if (auto message = endpointValidationMessage())
            return message;
    if (localError_)
        return localError_;
    if (auto message = actions_->errorMessage(); message && !message->empty())
        return QString::fromStdString(*message);
    return std::nullopt;
}

// Profiles

QString ConnectView::profilePickerLabel() const {
    // A selected profile that is missing from the loaded list is still shown by name, just without
    // the SSO suffix.
    if (selectedProfileName_.isEmpty())
        return QStringLiteral("Select a profile...");
    const std::string name = selectedProfileName_.toStdString();
    for (const auto& profile : availableProfiles_)
        if (profile.name == name)
            return profile.isSSO ? selectedProfileName_ + QStringLiteral(" (SSO)") : selectedProfileName_;
    return selectedProfileName_;
}

// Spaces and tabs around the search are ignored and case does not matter, so " dev " finds
// "MyDev". A blank search returns the whole list, and matches keep the list's order.
std::vector<AWSProfile> ConnectView::filteredProfiles() const {
    QString search = profileSearchText_;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!search.isEmpty() && isBlank(search.front()))
        search.remove(0, 1);
    while (!search.isEmpty() && isBlank(search.back()))
        search.chop(1);
    if (search.isEmpty())
        return availableProfiles_;
    std::vector<AWSProfile> matches;
    for (const auto& profile : availableProfiles_)
        if (QString::fromStdString(profile.name).contains(search, Qt::CaseInsensitive))
            matches.push_back(profile);
    return matches;
}

void ConnectView::openProfilePicker() {
    trackEvent("connection.profile_picker_open");
    // Clears the previous search so that the picker opens with the full list.
    setProfileSearchText(QString());
}

void ConnectView::selectProfile(const AWSProfile& profile) {
    trackEvent("connection.profile_select", {{"is_sso", AnalyticsValue(profile.isSSO)},
                                             {"searched", AnalyticsValue(!profileSearchText_.isEmpty())}});
    setSelectedProfileName(QString::fromStdString(profile.name));
}

// Gives the login attempt a region text in every case: an unknown profile, an unset region and an
// empty one all yield "n/a".
std::string ConnectView::regionOfProfile(const QString& name) const {
    const std::string wanted = name.toStdString();
    for (const auto& profile : availableProfiles_)
        if (profile.name == wanted)
            return profile.region && !profile.region->empty() ? *profile.region : std::string("n/a");
    return "n/a";
}

// Actions

void ConnectView::appear() {
    // The error lives in the actions object, so one left from earlier use would otherwise show up
    // in messageLine().
    actions_->setErrorMessage(std::nullopt);
    availableProfiles_ = AWSConfigParser::shared.listProfiles();
    // Preselects the first profile only when none is chosen. A stored profile keeps the region
    // loaded with its connection instead of taking the one in the AWS configuration.
    if (authMethod_ == AuthMethod::profile && selectedProfileName_.isEmpty() && !availableProfiles_.empty()) {
        selectedProfileName_ = QString::fromStdString(availableProfiles_.front().name);
        applyProfileRegion(selectedProfileName_);
    }
    emit changed();
}

void ConnectView::testConnection() {
    if (isTesting_ || isConnecting_)
        return;
    trackEvent("connection.form_test");
    commitPendingBucketInput();
    // From the first attempt on, messageLine() may show endpoint problems; changing the provider
    // hides them again.
    shouldShowValidation_ = true;
    if (!canSubmit()) {
        emit changed();
        return;
    }
    // The state is set before the coroutine starts, because a QCoro task runs at once up to its
    // first suspension and may even finish before testTask() returns.
    isTesting_ = true;
    testResult_.reset();
    localError_.reset();
    testCancel_ = core::CancellationToken();
    emit changed();
    // The token is passed by value because testTask() resets testCancel_ when it is done. Dropping
    // the returned task does not stop the coroutine.
    testTask(credentials(), *testCancel_);
}

QCoro::Task<> ConnectView::testTask(core::S3Credentials credentials, core::CancellationToken cancel) {
    // The form may be destroyed while the coroutine waits, so the log and actions pointers are
    // copied to locals and the guarded pointer tells afterwards whether members may still be used.
    QPointer<ConnectView> self(this);
    ConnectionAttemptLog* log = log_;
    ConnectionFormActions* actions = actions_;
    const std::string provider(title(selectedProvider_));
    const QUuid attempt = log->startAttempt("Test: " + effectiveConnectionName().toStdString(), provider,
                                            optionalEndpoint(), effectiveRegion().toStdString());
    ConnectionFormActions::TestResult result;
    try {
        auto testConnectionTask = actions->testConnection(std::move(credentials), provider, attempt, cancel);
        result = co_await std::move(testConnectionTask);
    } catch (const core::CancellationError&) {
        // Cancelling is not reported as an error, so it carries no message.
        result = {false, {}};
    } catch (const std::exception& error) {
        result = {false, error.what()};
    }
    // The attempt is closed even if the form is gone, and a result that arrives after cancellation
    // is recorded as unsuccessful.
    log->finishAttempt(attempt, result.success && !cancel.isCancelled());
    // Everything below touches members, so this check has to come first after the wait.
    if (!self || cancel.isCancelled())
        co_return;
    isTesting_ = false;
    testCancel_.reset();
    QString message = QString::fromStdString(result.message);
    if (!result.success)
        message = diagnosedFailure(*log, attempt, message);
    testResult_ = TestResult{result.success, message};
    emit changed();
}

void ConnectView::submit() {
    // Unlike a test, a save also waits for a running login to end.
    if (isTesting_ || isConnecting_ || isLoggingInSSO_)
        return;
    trackEvent("connection.form_submit",
               {{"has_custom_domain", AnalyticsValue(effectiveCustomDomain().has_value())}});
    commitPendingBucketInput();
    shouldShowValidation_ = true;
    if (!canSubmit()) {
        emit changed();
        return;
    }
    isConnecting_ = true;
    localError_.reset();
    // Cleared before the save starts, so that a message submitTask() finds there afterwards is not
    // left from an earlier attempt.
    actions_->setErrorMessage(std::nullopt);
    const core::S3Credentials built = credentials();
    actions_->setProviderName(std::string(title(selectedProvider_)));
    saveCancel_ = core::CancellationToken();
    emit changed();
    submitTask(built, *saveCancel_);
}

QCoro::Task<> ConnectView::submitTask(core::S3Credentials credentials, core::CancellationToken cancel) {
    QPointer<ConnectView> self(this);
    ConnectionAttemptLog* log = log_;
    ConnectionFormActions* actions = actions_;
    const std::string provider(title(selectedProvider_));
    const QUuid attempt = log->startAttempt(effectiveConnectionName().toStdString(), provider,
                                            optionalEndpoint(), effectiveRegion().toStdString());
    std::optional<std::string> customDomain;
    // The domain and name are read from the form before the first suspension, while it certainly
    // exists.
    if (auto domain = effectiveCustomDomain())
        customDomain = domain->toStdString();
    const std::string name = effectiveConnectionName().toStdString();
    bool success = false;
    std::optional<QString> failure;
    try {
        // An existing data source makes this an update; otherwise a new one is added. Both report
        // failure either by returning false or by throwing.
        if (!dataSourceToEdit_) {
            log->addLog(attempt, "Creating new connection", ConnectionAttemptLog::Status::info);
            auto adding =
                actions->addDataSource(name, std::move(credentials), customDomain, provider, attempt, cancel);
            success = co_await std::move(adding);
        } else {
            log->addLog(attempt, "Updating existing connection", ConnectionAttemptLog::Status::info);
            auto updating = actions->updateDataSource(*dataSourceToEdit_, name, std::move(credentials),
                                                      customDomain, provider, attempt, cancel);
            success = co_await std::move(updating);
        }
    } catch (const core::CancellationError&) {
        success = false;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    log->finishAttempt(attempt, success && !cancel.isCancelled());
    if (!self || cancel.isCancelled())
        co_return;
    isConnecting_ = false;
    saveCancel_.reset();
    if (success) {
        // Set before the signals so that their receivers already see the save as done. Nothing
        // touches the form after dismissRequested, since a receiver may destroy it.
        didSave_ = true;
        emit changed();
        emit dismissRequested();
        co_return;
    }
    // A false result without an exception leaves its reason in the actions' error message. If
    // there is none either, localError_ ends up empty.
    if (!failure)
        if (auto message = actions->errorMessage())
            failure = QString::fromStdString(*message);
    if (failure)
        failure = diagnosedFailure(*log, attempt, *failure);
    localError_ = failure;
    emit changed();
}

// Cancelling the tokens makes each running coroutine close its attempt and return without writing
// to the form. The login is cancelled only if one is running, so no stray cancellation is logged,
// and dismissal comes last.
void ConnectView::cancel() {
    trackEvent("connection.form_cancel");
    if (testCancel_)
        testCancel_->cancel();
    if (saveCancel_)
        saveCancel_->cancel();
    if (isLoggingInSSO_)
        cancelSSOLogin();
    emit dismissRequested();
}

void ConnectView::showLogs() {
    trackEvent("connection.view_logs");
    emit showLogsRequested();
}

// Single sign-on

void ConnectView::loginWithSSO(const QString& profileName) {
    // A login may start during a test but not during a save.
    if (isLoggingInSSO_ || isConnecting_)
        return;
    trackEvent("connection.sso_login");
    isLoggingInSSO_ = true;
    localError_.reset();
    ssoVerificationURL_.reset();
    ssoVerificationCode_.reset();
    testResult_.reset();
    ssoAttempt_ = log_->startAttempt("SSO login: " + profileName.toStdString(), "AWS SSO", std::nullopt,
                                     regionOfProfile(profileName));
    log_->addLog(ssoAttempt_, "Starting SSO login process", ConnectionAttemptLog::Status::info);
    emit changed();

    auto* runner = new SSOLoginRunner(awsCLICandidates_, this);
    // The handlers below compare their runner with this pointer, so it must be set before start().
    ssoRunner_ = runner;
    connect(runner, &SSOLoginRunner::verificationURLReceived, this, [this, runner](const QString& url) {
        // Drops signals from a runner that is no longer current and keeps only the first URL; the
        // code handler below works the same way.
        if (runner != ssoRunner_ || ssoVerificationURL_)
            return;
        ssoVerificationURL_ = url;
        log_->addLog(ssoAttempt_, "Received SSO verification URL", ConnectionAttemptLog::Status::info,
                     url.toStdString());
        emit changed();
    });
    connect(runner, &SSOLoginRunner::verificationCodeReceived, this, [this, runner](const QString& code) {
        if (runner != ssoRunner_ || ssoVerificationCode_)
            return;
        ssoVerificationCode_ = code;
        log_->addLog(ssoAttempt_, "Received SSO verification code", ConnectionAttemptLog::Status::info,
                     code.toStdString());
        emit changed();
    });
    connect(runner, &SSOLoginRunner::finished, this,
            [this, runner](const SSOLoginRunner::Outcome& outcome) { handleSSOOutcome(runner, outcome); });
    log_->addLog(ssoAttempt_, "Executing aws sso login command", ConnectionAttemptLog::Status::info);
    // Started last, once every signal is connected, so that nothing reported during start() is
    // missed.
    runner->start(profileName);
}

void ConnectView::handleSSOOutcome(SSOLoginRunner* runner, const SSOLoginRunner::Outcome& outcome) {
    // The runner is still emitting its signal, so it is deleted later rather than here. This comes
    // before the check below so that a cancelled runner is freed too.
    runner->deleteLater();
    // A login the user cancelled has already been reported and finished.
    if (runner != ssoRunner_)
        return;
    // Cleared before changed() is emitted, so a listener sees the login as ended and may start
    // another.
    ssoRunner_ = nullptr;
    isLoggingInSSO_ = false;
    ssoVerificationURL_.reset();
    ssoVerificationCode_.reset();
    using Kind = SSOLoginRunner::Outcome::Kind;
    using Status = ConnectionAttemptLog::Status;
    switch (outcome.kind) {
    case Kind::succeeded:
        testResult_ = TestResult{true, QStringLiteral("SSO login succeeded.")};
        finishSSOAttempt("SSO login succeeded", Status::success, std::nullopt, true);
        break;
    // A process ended by a signal is treated as a cancellation: a warning in the log, and no
    // tracked error.
    case Kind::endedBySignal:
        localError_ = QStringLiteral("SSO login cancelled.");
        finishSSOAttempt("SSO login cancelled", Status::warning, std::nullopt, false);
        break;
    case Kind::failed: {
        // The user sees only the code, for example "SSO login failed. Exit code: 255", while the
        // command's output goes into the attempt's log details.
        const QString code = QString::number(outcome.exitCode);
        localError_ = QStringLiteral("SSO login failed. Exit code: ") + code;
        trackError("connection.sso_login", nullptr,
                   {{"exit_code", AnalyticsValue(std::int64_t{outcome.exitCode})}});
        finishSSOAttempt("SSO login failed", Status::error,
                         ("Exit code: " + code + "\nOutput: " + outcome.output).toStdString(), false);
        break;
    }
    // The command never ran, so there is no exit code and the launch error's description is used
    // instead.
    case Kind::launchFailed:
        localError_ = QStringLiteral("Failed to launch aws cli: ") + outcome.description;
        trackError("connection.sso_login", nullptr);
        finishSSOAttempt("Failed to launch aws cli", Status::error, outcome.description.toStdString(), false);
        break;
    }
    emit changed();
}

void ConnectView::finishSSOAttempt(const std::string& step, ConnectionAttemptLog::Status status,
                                   const std::optional<std::string>& details, bool success) {
    // Resetting the id at the end makes a second call do nothing and tells the destructor that no
    // attempt is open.
    if (ssoAttempt_.isNull())
        return;
    log_->addLog(ssoAttempt_, step, status, details);
    log_->finishAttempt(ssoAttempt_, success);
    ssoAttempt_ = QUuid();
}

void ConnectView::cancelSSOLogin() {
    trackEvent("connection.sso_login_cancel");
    if (SSOLoginRunner* runner = ssoRunner_) {
        // Cleared before cancel(), so that even an end reported during that call no longer matches
        // and handleSSOOutcome() merely frees the runner.
        ssoRunner_ = nullptr;
        // A running runner is freed when its end arrives; one that is not running is freed here.
        if (runner->isRunning())
            runner->cancel(); // its end arrives later and is ignored
        else
            runner->deleteLater();
    }
    isLoggingInSSO_ = false;
    ssoVerificationURL_.reset();
    ssoVerificationCode_.reset();
    localError_ = QStringLiteral("SSO login cancelled");
    finishSSOAttempt("User cancelled SSO login", ConnectionAttemptLog::Status::warning, std::nullopt, false);
    emit changed();
}

} // namespace ferrowyn
