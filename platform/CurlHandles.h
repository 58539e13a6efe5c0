#pragma once
#include "platform/CHandle.h"

#include <curl/curl.h>

using TCurlHandle = TCHandle<CURL, curl_easy_cleanup>;
using TCurlSlistHandle = TCHandle<curl_slist, curl_slist_free_all>;
