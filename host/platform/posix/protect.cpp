#include "platform/protect.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

#include <libsecret/secret.h>
#include <sodium.h>

// A secret box under a random 256-bit key that lives in the user's Secret Service. Only
// synchronous calls that never unlock are used, so nothing can prompt. Error codes:
//   ENOTCONN  no Secret Service answers on the session bus
//   EACCES    one answers, but its default collection is missing or locked
//   ENOKEY    unprotect only: no key has been stored yet
//   EIO       another Secret Service failure, or libsodium cannot start
//   EBADMSG   unprotect only: the blob is not in our format or fails authentication
//   EINVAL    protect only: nothing to protect
// Blob: the magic "KVSB", format version 1, the nonce, then the box (MAC and ciphertext).

namespace kuvo::platform {
namespace {

constexpr std::array<std::byte, 5> kHeader = {std::byte{'K'}, std::byte{'V'}, std::byte{'S'},
                                              std::byte{'B'}, std::byte{1}};
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kOverheadBytes = kHeader.size() + kNonceBytes + crypto_secretbox_MACBYTES;
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr int kKeyTextVariant = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t kKeyTextBytes = sodium_base64_ENCODED_LEN(kKeyBytes, kKeyTextVariant);
constexpr char kKeyLabel[] = "kuvo saved login key";
// Tells key formats apart should the blob format ever need another kind of key.
constexpr char kKeyFormat[] = "secretbox-1";

const SecretSchema& keySchema() {
  static const SecretSchema schema = {
      .name = "run.kuvo.zeph.SessionKey",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{.name = "format", .type = SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Owns a GError out-parameter for one call.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  [[nodiscard]] bool failed() const { return error_ != nullptr; }
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct KeyText {
  std::array<char, kKeyTextBytes> text{};
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() { sodium_memzero(text.data(), text.size()); }
};

[[nodiscard]] std::unique_ptr<GHashTable, HashTableUnref> keyAttributes() {
  return std::unique_ptr<GHashTable, HashTableUnref>(
      secret_attributes_build(&keySchema(), "format", kKeyFormat, nullptr));
}

// The key's item in the default collection of the user's Secret Service.
class KeyStore {
 public:
  [[nodiscard]] ErrorCode open() {
    ErrorSlot error;
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                            SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service_) return ENOTCONN;
    collection_.reset(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error.failed()) return EIO;
    // Creating or unlocking a collection would need the user's password, so it is not tried.
    if (!collection_ || secret_collection_get_locked(collection_.get())) return EACCES;
    return 0;
  }

  // ENOKEY when no key is stored, EBADMSG when the stored one is not a key.
  [[nodiscard]] ErrorCode load(Key& key) {
    const auto attributes = keyAttributes();
    ErrorSlot error;
    const std::unique_ptr<GList, ItemListFree> items(
        secret_collection_search_sync(collection_.get(), &keySchema(), attributes.get(),
                                      SECRET_SEARCH_LOAD_SECRETS, nullptr, error.out()));
    if (error.failed()) return EIO;
    if (!items) return ENOKEY;
    auto* item = static_cast<SecretItem*>(items->data);
    const std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) return EACCES;
    gsize length = 0;
    const gchar* text = secret_value_get(value.get(), &length);
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(key.bytes.data(), key.bytes.size(), text, length, nullptr, &decoded, &end,
                          kKeyTextVariant) != 0 ||
        decoded != key.bytes.size() || end != text + length) {
      return EBADMSG;
    }
    return 0;
  }

  // Makes a fresh key and stores it, replacing an unusable one.
  [[nodiscard]] ErrorCode create(Key& key) {
    randombytes_buf(key.bytes.data(), key.bytes.size());
    KeyText keyText;
    sodium_bin2base64(keyText.text.data(), keyText.text.size(), key.bytes.data(), key.bytes.size(),
                      kKeyTextVariant);
    const std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(keyText.text.data(), -1, "text/plain"));
    const auto attributes = keyAttributes();
    ErrorSlot error;
    const GObjectPtr<SecretItem> item(
        secret_item_create_sync(collection_.get(), &keySchema(), attributes.get(), kKeyLabel,
                                value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
    return item ? 0 : EIO;
  }

 private:
  GObjectPtr<SecretService> service_;
  GObjectPtr<SecretCollection> collection_;
};

[[nodiscard]] ProtectResult failure(ErrorCode error) {
  return {.ok = false, .error = error};
}

}  // namespace

void wipeMemory(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

ProtectResult protect(std::span<const std::byte> plain) {
  if (plain.empty()) return failure(EINVAL);
  if (sodium_init() < 0) return failure(EIO);
  KeyStore store;
  if (const ErrorCode error = store.open(); error != 0) return failure(error);
  Key key;
  ErrorCode error = store.load(key);
  if (error == ENOKEY || error == EBADMSG) error = store.create(key);
  if (error != 0) return failure(error);

  ProtectResult result{.ok = true, .bytes = SecretBytes(kOverheadBytes + plain.size())};
  auto* out = reinterpret_cast<unsigned char*>(result.bytes.data());
  std::memcpy(out, kHeader.data(), kHeader.size());
  unsigned char* nonce = out + kHeader.size();
  randombytes_buf(nonce, kNonceBytes);
  if (crypto_secretbox_easy(nonce + kNonceBytes,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                            nonce, key.bytes.data()) != 0) {
    return failure(EIO);
  }
  return result;
}

ProtectResult unprotect(std::span<const std::byte> blob) {
  // A box holds at least one byte: protect refuses empty input.
  if (blob.size() <= kOverheadBytes ||
      std::memcmp(blob.data(), kHeader.data(), kHeader.size()) != 0) {
    return failure(EBADMSG);
  }
  if (sodium_init() < 0) return failure(EIO);
  KeyStore store;
  if (const ErrorCode error = store.open(); error != 0) return failure(error);
  Key key;
  if (const ErrorCode error = store.load(key); error != 0) return failure(error);

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = in + kHeader.size();
  const unsigned char* box = nonce + kNonceBytes;
  const std::size_t boxBytes = blob.size() - kHeader.size() - kNonceBytes;
  ProtectResult result{.ok = true, .bytes = SecretBytes(blob.size() - kOverheadBytes)};
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(result.bytes.data()), box,
                                 boxBytes, nonce, key.bytes.data()) != 0) {
    return failure(EBADMSG);
  }
  return result;
}

ErrorCode checkProtection() {
  if (sodium_init() < 0) return EIO;
  KeyStore store;
  return store.open();
}

}  // namespace kuvo::platform
