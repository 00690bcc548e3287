// A build without any patcher module: the runtime's own default entry answers
// no factory, so the core object runs the null patcher.
#include "TARQ.h"

#include <gtest/gtest.h>

#include <vector>

namespace TARQ {
namespace {

TEST(CoreObjectWithoutModule, RunsTheNullPatcher)
{
    EXPECT_EQ(GetPatcherFactoryFunction(Platform::instance()), nullptr);
    CoreObject core;
    EXPECT_FALSE(core.setPatcher());   // no patcher to install
    EXPECT_EQ(core.getNumParameters(), 0u);
    EXPECT_EQ(core.getNumInputChannels(), 0u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(core.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(core.getNumSignalInParameters(), 0u);
    EXPECT_EQ(core.getNumSignalOutParameters(), 0u);
    EXPECT_EQ(core.getNumExternalDataRefs(), 0);
    EXPECT_EQ(core.getParameterValue(0), 0.0);   // no shadow value: 0, never out of bounds

    ASSERT_TRUE(core.prepareToProcess(44100, 64));
    std::vector<double> left(64, 1.0), right(64, 1.0), extra(64, 1.0);
    double* outs[3] = {left.data(), right.data(), extra.data()};
    core.process(nullptr, 0, outs, 3, 64);
    for (const auto* channel : {&left, &right, &extra})
        for (double v : *channel) ASSERT_EQ(v, 0.0);
    EXPECT_GT(core.getCurrentTime(), 0.0);
}

} // namespace
} // namespace TARQ
