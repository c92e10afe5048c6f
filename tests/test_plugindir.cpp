/*
 * test_plugindir.cpp - where the host looks for the plug-ins: QEL_PLUGIN_DIR
 * when set and not empty, else the folder found from the host library's own
 * location (here the build tree's plugins folder, the one CTest names).
 */
#include "subhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

void setEnv(const char *name, const char *value)
{
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

/* Restores QEL_PLUGIN_DIR as CTest set it. */
class PluginDir : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *v = std::getenv("QEL_PLUGIN_DIR");
        ASSERT_TRUE(v && *v) << "the test runs with QEL_PLUGIN_DIR set to the build's plug-in folder";
        saved_ = v;
    }
    void TearDown() override { setEnv("QEL_PLUGIN_DIR", saved_.c_str()); }
    std::string saved_;
};

TEST_F(PluginDir, TheSettingWinsWhenItIsNotEmpty)
{
    setEnv("QEL_PLUGIN_DIR", "/nowhere/plugins");
    EXPECT_EQ(subhost::pluginDir(), "/nowhere/plugins");
    EXPECT_EQ(subhost::pluginPath("QELSQS01").rfind("/nowhere/plugins/QELSQS01.", 0), 0u)
        << subhost::pluginPath("QELSQS01");
}

TEST_F(PluginDir, WithoutTheSettingTheFolderBesideTheHostLibraryIsFound)
{
    for (const char *unset : {static_cast<const char *>(nullptr), ""}) {
        setEnv("QEL_PLUGIN_DIR", unset);
        std::string dir = subhost::pluginDir();
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(dir, saved_, ec)) << dir << " is not " << saved_;
        EXPECT_TRUE(fs::exists(subhost::pluginPath("QELFILTL"))) << subhost::pluginPath("QELFILTL");
    }
}

} // namespace
