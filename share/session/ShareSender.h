#pragma once

#include "platform/http/HttpTransfer.h"
#include "platform/url/Url.h"
#include "share/intake/ExtensionRequest.h"
#include "share/session/ShareOutcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// Turns an item of any kind into JPEG bytes, or nothing: an image value, or the bytes of an
// image file (a DataItem) in any format.
using JpegConverter = std::function<std::optional<Bytes>(const Item&)>;

// Why a payload can't be sent as it was checked.
enum class PayloadProblem {
    unreadable,  // a read failed
    changed,  // the file's size, modification time or change time is no longer what it was when opened
    notFixedSize,  // the file gives other bytes than its size says (a /proc file that reports 0)
};

// Bytes loaded for an upload: held in memory, or an open file that is read piece by piece
// while the request body is sent. Copies share the same bytes or the same open file.
class Payload {
public:
    static Payload fromBytes(Bytes bytes);
    // Nothing when the path is not a regular file that can be opened for reading. The size
    // is the opened file's at this moment; limits are checked on it, and it is what is sent.
    static std::optional<Payload> fromFile(const std::string& path);

    std::uint64_t size() const;
    // What is known to stop the payload before anything is sent: a file that reports no
    // bytes but gives some.
    std::optional<PayloadProblem> problemBeforeSending() const;
    // Copies up to `capacity` bytes from `offset` (below size()) to `into` and says how many.
    // Nothing when they can't be read, or a file is no longer as it was opened: it ended
    // early, or, once its last byte is read, it turns out to go on or to have been written
    // since; `problem`, when given, then says which.
    std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t capacity,
                                      PayloadProblem* problem = nullptr) const;
    // All size() bytes, or nothing when they can't all be read.
    std::optional<Bytes> readAll() const;

private:
    struct Source;
    std::shared_ptr<const Source> source_;
};

// A load that failed with the provider's error.
struct LoadFailure {
    std::string error;
};

// The extension's sender: the service address, the session token and the JPEG converter,
// set once and never changed; every share operation is one of its operations. Each
// operation blocks its caller, which is the share's worker thread, never the main thread.
// A sender may also carry an observer that its uploads (never its chat messages) tell how
// far their body has gone out, on that worker thread.
class ShareSender {
public:
    struct SharedFile {
        Url url;
        std::string filename;
        std::int64_t sizeBytes = 0;
    };

    struct LoadedAudio {
        std::optional<Payload> bytes;
        std::string filename;
    };

    // Either the new attachment's id, or the outcome that ends the share.
    using AttachmentUploadResult = std::variant<std::string, ShareOutcome>;

    ShareSender(Url base, std::string token, JpegConverter jpegData, UploadObserver uploadProgress = {});

    // The same sender, with uploads that report their progress to `observer`.
    std::shared_ptr<ShareSender> observingUploads(UploadObserver observer) const;

    const Url& base() const { return base_; }
    const std::string& token() const { return token_; }
    const JpegConverter& jpegData() const { return jpegData_; }
    const UploadObserver& uploadProgress() const { return uploadProgress_; }

    ShareOutcome share(const std::vector<ExtensionItem>& inputItems) const;
    // The outcome of sending one attachment, or nothing when it holds no kind that can be
    // sent (`share` then goes on to the next one).
    std::optional<ShareOutcome> shareAttachment(const ItemProvider& provider) const;

    std::optional<SharedFile> loadSharedFile(const ItemProvider& provider) const;
    ShareOutcome sendFile(const SharedFile& file) const;
    // Uploads the file as it is when opened; a file over `limitBytes` then is refused with
    // "share.file_too_large" and nothing is sent.
    AttachmentUploadResult uploadAttachment(const SharedFile& file, std::uint64_t limitBytes = UINT64_MAX) const;

    ShareOutcome sendChatMessage(const std::string& text, const std::optional<std::string>& attachmentId) const;

    // An image file goes as it is when it is a JPEG or over the image limit (which then
    // refuses it), and as the JPEG it converts to otherwise; an image file that can't be
    // converted gives nothing, so that it is sent as a file.
    std::variant<LoadFailure, std::optional<Payload>> loadImage(const ItemProvider& provider) const;
    ShareOutcome uploadImage(const Payload& bytes) const;

    std::variant<LoadFailure, LoadedAudio> loadAudio(const ItemProvider& provider) const;
    ShareOutcome uploadMeeting(const Payload& bytes, const std::string& filename) const;

private:
    std::optional<Payload> imageFilePayload(const std::string& path) const;

    const Url base_;
    const std::string token_;
    const JpegConverter jpegData_;
    const UploadObserver uploadProgress_;
};

// A sender, or the outcome that ends the share before anything is sent. A null sender
// means the user is signed out.
using SenderResult = std::variant<std::shared_ptr<ShareSender>, ShareOutcome>;

// Reads the two credentials through `lookup` (the keychain in the product) and builds the
// sender. Missing or unusable credentials give "share.signed_out", a stored address the
// token may not go to (neither https nor this machine) "share.address_not_allowed".
using KeychainLookup = std::function<std::optional<std::string>(const std::string& account)>;
SenderResult makeShareSender(const KeychainLookup& lookup, JpegConverter jpegData);

}  // namespace vorn
