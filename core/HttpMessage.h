#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferrowyn::core {

class SigV4Signer;

// Header fields in order; names compare without regard to case. The fields live in one allocation:
// three numbers per field, then all names and values in the fields' order. A copy costs one
// allocation however many fields there are, and a field that fits the spare room costs none.
class HttpHeaders {
    // Where a field's name starts in the text; its value follows the name.
    struct Slot {
        std::uint32_t at;
        std::uint32_t nameSize;
        std::uint32_t valueSize;
    };

public:
    using Entry = std::pair<std::string, std::string>;
    // A field's name and value, read in place: valid until the headers change.
    using Field = std::pair<std::string_view, std::string_view>;

    // The fields read in place through plain pointers, for a loop that writes elsewhere as it reads
    // them: valid until the headers change.
    class View {
    public:
        std::size_t size() const { return count_; }
        Field operator[](std::size_t index) const {
            const Slot& s = slots_[index];
            const char* const name = text_ + s.at;
            return {{name, s.nameSize}, {name + s.nameSize, s.valueSize}};
        }

    private:
        friend class HttpHeaders;
        View(const Slot* slots, const char* text, std::size_t count)
            : slots_(slots), text_(text), count_(count) {}

        const Slot* slots_;
        const char* text_;
        std::size_t count_;
    };

    // A copy keeps room for the fields signing adds (the date, the content hash and the Authorization
    // value), so adding them neither allocates nor moves the others.
    static constexpr std::size_t spareEntries = 4;
    static constexpr std::size_t spareBytes = 512;

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = Field;
        using reference = Field;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        Field operator*() const { return headers_->field(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        friend class HttpHeaders;
        Iterator(const HttpHeaders* headers, std::size_t index) : headers_(headers), index_(index) {}

        const HttpHeaders* headers_ = nullptr;
        std::size_t index_ = 0;
    };

    HttpHeaders() = default;
    HttpHeaders(const HttpHeaders& other);
    HttpHeaders(HttpHeaders&& other) noexcept;
    HttpHeaders& operator=(const HttpHeaders& other);
    HttpHeaders& operator=(HttpHeaders&& other) noexcept;

    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    void set(std::string_view name, std::string_view value); // replaces every field of that name
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    void remove(std::initializer_list<std::string_view> names); // every field of any of the names
    // Room for `count` fields in all and `bytes` of names and values in all.
    void reserve(std::size_t count, std::size_t bytes = 0);

    // The fields as strings of their own.
    std::vector<Entry> entries() const;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The bytes of all names and values.
    std::size_t textSize() const { return textSize_; }
    Field field(std::size_t index) const {
        const Slot& s = table()[index];
        const char* const name = text() + s.at;
        return {{name, s.nameSize}, {name + s.nameSize, s.valueSize}};
    }
    View view() const { return {table(), text(), count_}; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count_}; }
    bool operator==(const HttpHeaders& other) const;

private:
    friend class SigV4Signer;

    // Adds a field whose value, of at most `valueRoom` bytes, the caller writes at the place returned
    // and ends with endWrittenValue; the headers do not change in between. The signer writes its
    // own fields so, in place. `name` is not a text of these headers.
    char* addWrittenValue(std::string_view name, std::size_t valueRoom);
    void endWrittenValue(const char* end);

    const Slot* table() const { return reinterpret_cast<const Slot*>(storage_.get()); }
    Slot* table() { return reinterpret_cast<Slot*>(storage_.get()); }
    const char* text() const {
        return reinterpret_cast<const char*>(storage_.get()) + slotRoom_ * sizeof(Slot);
    }
    char* text() { return reinterpret_cast<char*>(storage_.get()) + slotRoom_ * sizeof(Slot); }
    // Moves the fields to a new allocation with room for `slotRoom` fields and `textRoom` bytes.
    void reallocate(std::size_t slotRoom, std::size_t textRoom);
    // Room for one field more with a name and a value of these sizes; grow() makes it when the
    // fields or their text would not fit.
    void makeRoomForField(std::size_t nameSize, std::size_t valueSize);
    void grow(std::size_t textSize);
    template <class Matches> void removeIf(Matches matches);
    bool holds(std::string_view text) const;

    std::unique_ptr<std::byte[]> storage_;
    std::size_t count_ = 0;
    std::size_t slotRoom_ = 0;
    std::size_t textSize_ = 0;
    std::size_t textRoom_ = 0;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A body read from a byte range of a file: only one buffer of it is in memory at a time.
struct FileRangeBody {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A body produced by the caller. read() fills up to `capacity` bytes and returns how many; 0 ends
// the body. rewind() starts it again for a retry; without it the request is not retried once sent.
struct StreamBody {
    std::function<std::size_t(char* buffer, std::size_t capacity)> read;
    std::optional<std::uint64_t> length;
    std::function<bool()> rewind;
};

using HttpBody = std::variant<std::monostate, std::string, FileRangeBody, StreamBody>;

std::optional<std::uint64_t> bodyLength(const HttpBody& body);

// One HTTP request. `path` and the query items hold decoded text; they are percent-encoded with S3's
// rules only when the request is written out (encodedPath, encodedQuery, url), so an object key goes
// on the wire exactly as given.
struct HttpRequest {
    std::string method = "GET";
    std::string scheme = "https";
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    HttpBody body;

    std::uint16_t defaultPort() const { return scheme == "http" ? 80 : 443; }
    // "host" or "host:port" when the port is not the scheme's default.
    std::string authority() const;
    std::string encodedPath() const;
    std::string encodedQuery() const; // in the items' order, without "?"
    std::string url() const;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body; // empty when the body went to a sink
};

// S3's URI encoding: every byte but A-Z a-z 0-9 - . _ ~ is written as %XX (upper-case hex); "/" is
// kept when encodeSlash is false (object key paths).
std::string uriEncode(std::string_view text, bool encodeSlash);
// The same, appended to `out`.
void appendUriEncoded(std::string& out, std::string_view text, bool encodeSlash);
// The same, written at `out`, which has room for 3 * text.size() bytes; returns the end of what was written.
char* writeUriEncoded(char* out, std::string_view text, bool encodeSlash);

} // namespace ferrowyn::core
