// The precompiled header of the test binaries: the libraries' one, the
// standard headers tests use most and GoogleTest.
#pragma once
#include "pch.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
