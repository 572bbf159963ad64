// The forwarding stream: every operation reaches the wrapped stream, and the
// checksum is computed over what the proxy itself delivers.
#include "streams/streamproxy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "streams/memstream.h"

namespace {

// Delivers the wrapped bytes with every byte inverted, as a decrypting
// adapter delivers something other than its base's bytes.
class InvertingProxy : public StreamProxy {
public:
    using StreamProxy::Read;
    using StreamProxy::StreamProxy;
    // The using declaration keeps StreamProxy's other Read overloads visible, because overriding
    // one Read hides the rest; the typed Read(&two) in a later test needs them. The override reads
    // into a local count, so inversion covers exactly the bytes delivered even when the caller
    // passes a null bytesRead.
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override {
        lvsize_t got = 0;
        LVResult r = StreamProxy::Read(buffer, count, &got);
        auto* p = static_cast<uint8_t*>(buffer);
        for (lvsize_t i = 0; i < got; ++i) p[i] = static_cast<uint8_t>(~p[i]);
        if (bytesRead) *bytesRead = got;
        return r;
    }
};

TEST(StreamProxy, ForwardsReadsSeeksAndSize) {
    const std::string text = "hello proxy";
    StreamHandle base = createMemoryStream(text.data(), text.size(), true);
    StreamHandle proxy(new StreamProxy(base));
    EXPECT_EQ(proxy->GetSize(), text.size());
    // SetPos returns the new position, 6, which is where "proxy" starts in "hello proxy".
    EXPECT_EQ(proxy->SetPos(6), 6);
    char buf[16] = {};
    lvsize_t got = 0;
    EXPECT_EQ(proxy->Read(buf, sizeof buf, &got), ResultOk);
    EXPECT_EQ(std::string(buf, got), "proxy");
    EXPECT_TRUE(proxy->Eof());
    // The proxy's read moved the base itself to its end, 11 bytes in, so the two share one
    // position.
    EXPECT_EQ(base->GetPos(), static_cast<lvpos_t>(text.size()));
    // Origin 7 is none of the seek origins, so the forwarded seek fails.
    EXPECT_EQ(proxy->Seek(0, 7, nullptr), ResultFail);
}

TEST(StreamProxy, ChecksumCoversTheProxysOwnBytes) {
    const std::string text = "abc";
    StreamHandle base = createMemoryStream(text.data(), text.size(), true);
    StreamHandle proxy(new InvertingProxy(base));
    std::string inverted;
    for (char c : text) inverted.push_back(static_cast<char>(~c));
    uint32_t crc = 0;
    // The expected value is zlib's crc32 over the inverted bytes, so GetCrc32 must read through
    // the proxy's own Read rather than ask the base.
    ASSERT_EQ(proxy->GetCrc32(&crc), ResultOk);
    EXPECT_EQ(crc, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(inverted.data()), inverted.size())));
    // Computing the checksum leaves the position where it was.
    EXPECT_EQ(proxy->GetPos(), 0);
}

TEST(StreamProxy, ByteReadsAndReadBuffersGoThroughTheProxysRead) {
    const std::string text = "abcd";
    StreamHandle base = createMemoryStream(text.data(), text.size(), true);
    StreamHandle proxy(new InvertingProxy(base));
    EXPECT_EQ(proxy->ReadByte(), static_cast<uint8_t>(~'a'));
    uint16_t two = 0;
    // Two bytes taken little-endian: ~'b' in the low byte and ~'c' in the high byte, both passed
    // through the override.
    ASSERT_TRUE(proxy->Read(&two));
    EXPECT_EQ(two,
              static_cast<uint16_t>(static_cast<uint8_t>(~'b') | static_cast<uint8_t>(~'c') << 8));
    // A one-byte buffer at position 3 holds ~'d', so read buffers are filled by the proxy's Read
    // too.
    StreamBufferHandle buffer = proxy->GetReadBuffer(3, 1);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetReadOnly()[0], static_cast<uint8_t>(~'d'));
}

TEST(StreamProxy, NullBaseFailsEverywhere) {
    StreamHandle proxy(new StreamProxy(StreamHandle()));
    char b;
    // Starts at 1 so that the reset to 0 on failure is visible.
    lvsize_t got = 1;
    EXPECT_EQ(proxy->Read(&b, 1, &got), ResultFail);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(proxy->GetSize(), kUnknownSize);
    EXPECT_TRUE(proxy->Eof());
}

}  // namespace
