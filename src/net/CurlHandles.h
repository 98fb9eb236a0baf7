// Owners of libcurl's handles.
#pragma once
#include <curl/curl.h>

#include "platform/Owned.h"

namespace net {

using CurlEasy = platform::Owned<CURL, curl_easy_cleanup>;
using CurlList = platform::Owned<curl_slist, curl_slist_free_all>;
using CurlUrl = platform::Owned<CURLU, curl_url_cleanup>;

}  // namespace net
