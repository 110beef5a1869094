// Where the reassembler keeps the payloads it made whole: the pages refer to them (a SIP
// message's text) until the next reset, so a stored payload never moves. Bytes are copied
// into large blocks; a payload longer than a block gets one of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace AnalyzerProject {

class PayloadStore {
public:
    static constexpr size_t kBlockBytes = 256 * 1024;

    // A stable copy of `length` bytes.
    const uint8_t* Keep(const uint8_t* bytes, size_t length)
    {
        if (length > kBlockBytes) {
            own_.push_back(std::make_unique<uint8_t[]>(length));
            std::memcpy(own_.back().get(), bytes, length);
            return own_.back().get();
        }
        if (blocks_.empty() || used_ + length > kBlockBytes) {
            blocks_.push_back(std::make_unique<uint8_t[]>(kBlockBytes));
            used_ = 0;
        }
        uint8_t* at = blocks_.back().get() + used_;
        std::memcpy(at, bytes, length);
        used_ += length;
        return at;
    }
    void Clear()
    {
        blocks_.clear();
        own_.clear();
        used_ = 0;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_; // the last one is being filled
    std::vector<std::unique_ptr<uint8_t[]>> own_;    // payloads longer than a block
    size_t used_ = 0;
};

} // namespace AnalyzerProject
