#pragma once

#include "Streams.h"

#include <memory>
#include <string>

// A file written through a descriptor, which the stream owns and closes.
class TFileStream : public TStream {
public:
    explicit TFileStream(int fd) : fd_(fd) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Exception "Stream write error" when not every byte could be written.
    void Write(const void* data, std::size_t count) override;
    int Handle() const { return fd_; }

    // Creates fileName anew and holds it exclusively: the file is locked
    // before it is emptied, so a file that another process holds is left
    // alone. Null when the file cannot be created or is held elsewhere.
    static std::unique_ptr<TFileStream> CreateExclusive(const std::string& fileName);

private:
    int fd_;
};
