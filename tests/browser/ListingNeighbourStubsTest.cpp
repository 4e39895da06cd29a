// Weak stand-ins for view-model steps the navigation and metrics code defines; the real definitions
// replace them wherever they are linked in.
#include "app/browser/S3ViewModel.h"
#include "app/versions/VersionBrowserModel.h"

#include <QtCore/qmetatype.h>

namespace ferrowyn {

// Clearing first drops keys that have left the list. When a key occurs twice, the later object
// wins.
__attribute__((weak)) void S3ViewModel::rebuildObjectIndex() {
    cachedObjectsById.clear();
    for (const auto& object : objects.get())
        cachedObjectsById[object.key] = object;
}

__attribute__((weak)) void S3ViewModel::ensureObjectIndex() {
    // An empty map stands for an index not yet built. One that holds anything is kept as it is, so
    // a caller that has replaced the list calls rebuildObjectIndex itself.
    if (cachedObjectsById.empty() && !objects->empty())
        rebuildObjectIndex();
}

// Merges without clearing: a key already present gets the new summary, and the others stay.
__attribute__((weak)) void S3ViewModel::addToObjectIndex(const std::vector<S3ObjectSummary>& added) {
    for (const auto& object : added)
        cachedObjectsById[object.key] = object;
}

__attribute__((weak)) void
S3ViewModel::updateBucketMetricsFromObjects(const std::vector<S3ObjectSummary>& listed,
                                            const std::string& bucketName, const core::Uuid& dataSourceId) {
    // The size starts at zero and is summed below, so an empty listing is stored as 0 objects and
    // 0 bytes. The entry for this connection and bucket is replaced, not added to.
    BucketMetrics metrics{static_cast<std::int64_t>(listed.size()), 0, std::chrono::system_clock::now()};
    for (const auto& object : listed)
        metrics.totalSize += object.size;
    bucketMetricsStore.modify(
        [&](auto& store) { store[bucketCacheKey(dataSourceId, bucketName)] = metrics; });
}

} // namespace ferrowyn

// The versions model's meta-object, as moc writes it, until its source file is linked in.
QT_BEGIN_MOC_NAMESPACE
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
namespace {
struct qt_meta_stringdata_ferrowyn__VersionBrowserModel_t {
    uint offsetsAndSizes[2];
    // 29 characters of the class name and the closing null.
    char stringdata0[30];
};
// Offsets count from the start of the struct, so the size of the offset array is added: with
// 4-byte uints, QT_MOC_LITERAL(0, 29) gives 8, 29.
#define QT_MOC_LITERAL(ofs, len)                                                                             \
    uint(sizeof(qt_meta_stringdata_ferrowyn__VersionBrowserModel_t::offsetsAndSizes) + ofs), len
Q_CONSTINIT static const qt_meta_stringdata_ferrowyn__VersionBrowserModel_t
    qt_meta_stringdata_ferrowyn__VersionBrowserModel = {
        {
            QT_MOC_LITERAL(0, 29) // "ferrowyn::VersionBrowserModel"
        },
        "ferrowyn::VersionBrowserModel"};
#undef QT_MOC_LITERAL
} // unnamed namespace

// The zero counts say that the class adds no methods, properties or enums, which is why
// qt_static_metacall below has nothing to dispatch.
Q_CONSTINIT static const uint qt_meta_data_ferrowyn__VersionBrowserModel[] = {

    // content:
    10,    // revision
    0,     // classname
    0,  0, // classinfo
    0,  0, // methods
    0,  0, // properties
    0,  0, // enums/sets
    0,  0, // constructors
    0,     // flags
    0,     // signalCount

    0 // eod
};

// The link to QObject's meta-object lets casts and lookups walk up to the base class.
__attribute__((weak)) Q_CONSTINIT const QMetaObject ferrowyn::VersionBrowserModel::staticMetaObject = {
    {QMetaObject::SuperData::link<QObject::staticMetaObject>(),
     qt_meta_stringdata_ferrowyn__VersionBrowserModel.offsetsAndSizes,
     qt_meta_data_ferrowyn__VersionBrowserModel, qt_static_metacall, nullptr,
     qt_incomplete_metaTypeArray<qt_meta_stringdata_ferrowyn__VersionBrowserModel_t,
                                 // Q_OBJECT / Q_GADGET
                                 QtPrivate::TypeAndForceComplete<VersionBrowserModel, std::true_type>>,
     nullptr}};

__attribute__((weak)) void
ferrowyn::VersionBrowserModel::qt_static_metacall(QObject* _o, QMetaObject::Call _c, int _id, void** _a) {
    (void)_o;
    (void)_id;
    (void)_c;
    (void)_a;
}

__attribute__((weak)) const QMetaObject* ferrowyn::VersionBrowserModel::metaObject() const {
    // d_ptr->metaObject is set only when a dynamic meta-object was installed on this instance;
    // otherwise the static one answers.
    return QObject::d_ptr->metaObject ? QObject::d_ptr->dynamicMetaObject() : &staticMetaObject;
}

__attribute__((weak)) void* ferrowyn::VersionBrowserModel::qt_metacast(const char* _clname) {
    if (!_clname)
        return nullptr;
    // Compares by name, then leaves other names to the base class, which returns null for one it
    // does not know.
    if (!strcmp(_clname, qt_meta_stringdata_ferrowyn__VersionBrowserModel.stringdata0))
        return static_cast<void*>(this);
    return QObject::qt_metacast(_clname);
}

__attribute__((weak)) int ferrowyn::VersionBrowserModel::qt_metacall(QMetaObject::Call _c, int _id,
                                                                     void** _a) {
    // QObject takes the ids that are its own and returns what remains; with no methods here, that
    // is passed on unchanged.
    _id = QObject::qt_metacall(_c, _id, _a);
    return _id;
}
QT_WARNING_POP
QT_END_MOC_NAMESPACE
