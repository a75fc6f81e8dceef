// libcurl's functions as loaded at run time; headers only, the library is never linked.
#pragma once

#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

// Every entry stays null until LoadCurlLibrary stores an address. easy_setopt, easy_getinfo and
// formadd keep libcurl's variadic signatures.
struct CurlApi {
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLFORMcode (*formadd)(curl_httppost**, curl_httppost**, ...) = nullptr;
    void (*formfree)(curl_httppost*) = nullptr;
};

// Identifiers of the table's entries.
enum CurlFunctionId : int {
    CURL_EASY_INIT = 0,
    CURL_EASY_PERFORM = 1,
    CURL_EASY_CLEANUP = 2,
    CURL_EASY_SETOPT = 3,
    CURL_SLIST_FREE_ALL = 4,
    CURL_SLIST_APPEND = 5,
    CURL_EASY_GETINFO = 6,
    CURL_FORMADD = 7,
    CURL_FORMFREE = 8,
};

// The single process-wide table that the transport calls through.
const CurlApi& Curl();
void SetCurlFunction(int identifier, void* address);
