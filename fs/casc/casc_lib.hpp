#pragma once
// vostrel's own reader of local CASC storages. It offers the calls the CASC
// backend makes, under the names and with the observable behaviour of the
// library those calls were first written against, so that the backend reads
// like any CascLib client: boolean results, handles, and a thread-local last
// error read with GetCascError().
//
// Differences a caller may notice: only local storages open; enumeration
// lists the root manifest's entries only (no pseudo entries for the encoding,
// download or root files, none for entries of other locales); a find that
// matches nothing reports ERROR_NO_MORE_FILES; no encryption key is known but
// those the caller registers; a frame that decodes shorter or longer than its
// table announces is an error, never padded; nested ('F') frames decode; the
// download manifest is not read, and a missing index bucket only makes its
// files unavailable; storage information answers the feature flags and,
// through an information class of our own, the version the .build.info row
// names, and nothing else.

#include <cstddef>
#include <cstdint>

#include "fs/casc/casc_error.hpp"

namespace vostrel::fs::casc {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr std::uint32_t CASC_OPEN_BY_NAME = 0;
inline constexpr std::uint32_t CASC_OPEN_BY_CKEY = 1;
inline constexpr std::uint32_t CASC_OPEN_BY_EKEY = 2;
inline constexpr std::uint32_t CASC_OPEN_BY_FILEID = 3;
inline constexpr std::uint32_t CASC_OPEN_TYPE_MASK = 0x0F;
inline constexpr std::uint32_t CASC_STRICT_DATA_CHECK = 0x10;
inline constexpr std::uint32_t CASC_OVERCOME_ENCRYPTED = 0x20;
inline constexpr std::uint32_t CASC_INVALID_ID = 0xFFFFFFFF;

inline constexpr std::size_t CASC_MAX_PATH = 1024;

// Progress: true cancels the open. Product choice: pick *selected among the
// active products; false cancels.
using PFNPROGRESSCALLBACK = bool (*)(void* param, const char* work, const char* object, std::uint32_t current,
                                     std::uint32_t total);
using PFNPRODUCTCALLBACK = bool (*)(void* param, const char** products, std::size_t count, std::size_t* selected);

struct CASC_OPEN_STORAGE_ARGS {
    std::size_t Size;  // fields that end beyond Size count as absent
    const char* szLocalPath;
    const char* szCodeName;
    const char* szRegion;
    PFNPROGRESSCALLBACK PfnProgressCallback;
    void* PtrProgressParam;
    PFNPRODUCTCALLBACK PfnProductCallback;
    void* PtrProductParam;
    std::uint32_t dwLocaleMask;  // 0: the locales of the build's tags
    std::uint32_t dwFlags;
    const char* szBuildKey;
    const char* szCdnHostUrl;
};
static_assert(sizeof(CASC_OPEN_STORAGE_ARGS) == 88);
static_assert(offsetof(CASC_OPEN_STORAGE_ARGS, dwLocaleMask) == 64);

enum CASC_NAME_TYPE : int { CascNameFull = 0, CascNameDataId = 1, CascNameCKey = 2, CascNameEKey = 3 };

struct CASC_FIND_DATA {
    char szFileName[CASC_MAX_PATH];
    std::uint8_t CKey[16];
    std::uint8_t EKey[16];
    std::uint64_t TagBitMask;
    std::uint64_t FileSize;
    char* szPlainName;
    std::uint32_t dwFileDataId;
    std::uint32_t dwLocaleFlags;
    std::uint32_t dwContentFlags;
    std::uint32_t dwSpanCount;
    std::uint32_t bFileAvailable : 1;
    CASC_NAME_TYPE NameType;
};
static_assert(sizeof(CASC_FIND_DATA) == 1104);
static_assert(offsetof(CASC_FIND_DATA, dwFileDataId) == 1080);
static_assert(offsetof(CASC_FIND_DATA, NameType) == 1100);

enum CASC_STORAGE_INFO_CLASS : int {
    CascStorageFeatures = 2,
    // The Version cell of the .build.info row the storage opened (such as
    // "8.3.7.35662"), NUL-terminated; empty where the row names none.
    CascStorageBuildVersion = 0x100,
};

// Feature flags (CascStorageFeatures): every root entry has a name hash, or
// some have; entries are found by FileDataID.
inline constexpr std::uint32_t CASC_FEATURE_FNAME_HASHES = 0x08;
inline constexpr std::uint32_t CASC_FEATURE_FNAME_HASHES_OPTIONAL = 0x10;
inline constexpr std::uint32_t CASC_FEATURE_FILE_DATA_IDS = 0x20;

bool CascOpenStorageEx(const char* szParams, const CASC_OPEN_STORAGE_ARGS* pArgs, bool bOnline, HANDLE* phStorage);
// Fills `pvStorageInfo` (`cbStorageInfo` bytes) with one piece of storage
// information; `*pcbLengthNeeded`, when given, receives the size it takes. A
// buffer too small fails ERROR_INSUFFICIENT_BUFFER.
bool CascGetStorageInfo(HANDLE hStorage, CASC_STORAGE_INFO_CLASS InfoClass, void* pvStorageInfo,
                        std::size_t cbStorageInfo, std::size_t* pcbLengthNeeded);
bool CascCloseStorage(HANDLE hStorage);
bool CascImportKeysFromString(HANDLE hStorage, const char* szKeyList);
bool CascAddEncryptionKey(HANDLE hStorage, std::uint64_t keyName, const std::uint8_t* key);

HANDLE CascFindFirstFile(HANDLE hStorage, const char* szMask, CASC_FIND_DATA* pFindData, const char* szListFile);
bool CascFindNextFile(HANDLE hFind, CASC_FIND_DATA* pFindData);
bool CascFindClose(HANDLE hFind);

// For CASC_OPEN_BY_FILEID the FileDataID travels as the pointer value of pvFileName.
bool CascOpenFile(HANDLE hStorage, const void* pvFileName, std::uint32_t dwLocaleFlags, std::uint32_t dwOpenFlags,
                  HANDLE* phFile);
bool CascGetFileSize64(HANDLE hFile, std::uint64_t* pFileSize);
bool CascReadFile(HANDLE hFile, void* pvBuffer, std::uint32_t dwBytesToRead, std::uint32_t* pdwBytesRead);
bool CascCloseFile(HANDLE hFile);

std::uint32_t GetCascError();

}  // namespace vostrel::fs::casc
