#pragma once

// A tiny file system of its own (tmpfs) that a test can fill up: where a journal is written that must
// meet a full disk. Mounting needs the right to mount; without it the test skips and says why.

#include "support/Process.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace ferrowyn::test {

class FullDisk {
public:
    // Mounts `bytes` of tmpfs at a new temporary folder; the reason it could not, in `refusal`.
    explicit FullDisk(std::size_t bytes) : folder_(makeTemporaryDirectory("ferrowyn-full-disk")) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            refusal_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~FullDisk() {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0)
            ::umount2(folder_.c_str(), MNT_DETACH);
        ::rmdir(folder_.c_str());
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::optional<std::string>& refusal() const { return refusal_; }
    const std::string& folder() const { return folder_; }

    // Writes a file until the file system has no byte left; true when it ended full.
    bool fill() const {
        const std::string path = folder_ + "/filler";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string chunk(4096, 'f');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return full;
    }

private:
    std::string folder_;
    bool mounted_ = false;
    std::optional<std::string> refusal_;
};

} // namespace ferrowyn::test
