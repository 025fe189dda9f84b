// add_root_cert.exe <file.der|file.pem>: adds one certificate to the current user's Root store, so that WinHTTP's
// default validation trusts chains that end in it (in every later process of the prefix).
// Exit code 0 when the store holds the certificate afterwards, 1 otherwise.

#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

namespace {

inline void CloseStore(HCERTSTORE store) { ::CertCloseStore(store, 0); }
using UniqueCertStore = UniqueHandle<handle_traits::NullIsInvalid<HCERTSTORE, CloseStore>>;

bool ReadWholeFile(const wchar_t* path, std::string& bytes) {
    UniqueKernelHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > (1 << 20)) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
           read == bytes.size();
}

// DER bytes of the file: PEM text is decoded, anything else is taken as DER.
std::vector<BYTE> ToDer(const std::string& bytes) {
    if (bytes.find("-----BEGIN") == std::string::npos) return {bytes.begin(), bytes.end()};
    DWORD size = 0;
    if (!::CryptStringToBinaryA(bytes.data(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(bytes.data(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        helper::PrintError("usage: add_root_cert.exe <certificate.der|certificate.pem>");
        return 2;
    }
    std::string bytes;
    if (!ReadWholeFile(argv[1], bytes)) {
        helper::PrintError("cannot read " + helper::ToUtf8(argv[1]));
        return 1;
    }
    const std::vector<BYTE> der = ToDer(bytes);
    if (der.empty()) {
        helper::PrintError("not a certificate file");
        return 1;
    }
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    if (!store) {
        helper::PrintError("CertOpenStore(Root) failed: " + std::to_string(::GetLastError()));
        return 1;
    }
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        helper::PrintError("CertAddEncodedCertificateToStore failed: " + std::to_string(::GetLastError()));
        return 1;
    }
    const UniqueCertContext certificate(added);
    wchar_t subject[256] = L"";
    ::CertGetNameStringW(certificate.Get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, 256);
    helper::PrintLine("added to Root: " + helper::ToUtf8(subject));
    return 0;
}
