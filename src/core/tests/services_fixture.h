// Test fixture: the fake engine in a run folder of the test's own and an engine-service
// client connected to it, with the client's log lines at hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "modules/discovery/tests/run_dir.h"
#include "src/core/api_context.h"
#include "src/core/services.h"
#include "src/core/tests/capture.h"
#include "src/core/tests/services_connect.h"
#include "testing/fake_engine/fake_engine.h"

namespace irvos::testing {

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const irvos_custom_log_t sink = log_.sink();
        ASSERT_EQ(internal_api_context_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
    }
    void TearDown() override {
        services_term(context_.get());
        engine_.reset();
        internal_api_context_destroy(api_);
    }

    // Starts the fake engine with `config` and connects the client for `url`.
    void connect(FakeEngineConfig config = {}, const char* url = kTrackerUrl) {
        start_engine(std::move(config));
        ASSERT_EQ(init_with_retries(api_, context_.get(), url), SERVICES_ERROR_NO_ERROR) << logged();
    }
    void start_engine(FakeEngineConfig config = {}) {
        engine_ = std::make_unique<FakeEngine>(std::move(config));
        std::string error;
        ASSERT_TRUE(engine_->start(&error)) << error;
    }

    std::string logged() const {
        std::string text;
        for (const auto& [level, line] : log_.lines) text += line + "\n";
        return text;
    }

    TempRunDir run_dir_;
    CapturedLog log_;
    irvos_api_t* api_ = nullptr;
    std::unique_ptr<FakeEngine> engine_;
    // Large (two transport regions): on the heap.
    std::unique_ptr<services_context_t> context_ = std::make_unique<services_context_t>();
};

}  // namespace irvos::testing
