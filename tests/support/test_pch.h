// The headers most test files include, precompiled once for every test program.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
