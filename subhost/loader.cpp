/*
 * loader.cpp - loading plug-in libraries and the module base.
 *
 * A plug-in is reached only through its entry export plg1entd, which
 * registers the module descriptor; the descriptor's entry list leads to the
 * entry vector with the start, process, terminate and version routines.
 */
#include "dynlib.h"
#include "qelframe.h"
#include "subhost.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace {
const qel::ModuleDescriptor *g_registered = nullptr;

/* Sets the trace context to a module for the length of one call into it. */
using Context = subhost::trace::ModuleScope;
} // namespace

extern "C" HXAPI int hxmodreg(const void *descriptor, int flags)
{
    (void)flags;
    g_registered = static_cast<const qel::ModuleDescriptor *>(descriptor);
    return 0;
}

extern "C" HXAPI void hxmoddsp(void) {}

namespace subhost {

namespace dynlib = hostdiag::dynlib;


std::unique_ptr<Plugin> Plugin::load(const std::string &path, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error) *error = path + ": " + why;
        return std::unique_ptr<Plugin>();
    };
    std::string why;
    void *lib = dynlib::open(path, &why);
    if (!lib) return fail(why);
    auto entry = reinterpret_cast<void (*)(void)>(dynlib::symbol(lib, "plg1entd"));
    if (!entry) {
        dynlib::close(lib);
        return fail("no entry export plg1entd");
    }
    g_registered = nullptr;
    {
        Context c("");
        entry();
    }
    const qel::ModuleDescriptor *d = g_registered;
    g_registered = nullptr;
    if (!d || d->count != 1 || !d->entries || !d->entries[0].vector) {
        dynlib::close(lib);
        return fail("no module descriptor registered");
    }
    const qel::EntryVector *v = d->entries[0].vector;
    if (v->w0 != 23 || v->w1 != 130 || !v->start || !v->process || !v->terminate || !v->version) {
        dynlib::close(lib);
        return fail("entry vector not recognised");
    }
    std::unique_ptr<Plugin> p(new Plugin());
    p->lib_ = lib;
    p->desc_ = d;
    p->name_.assign(d->name, strnlen(d->name, sizeof d->name));
    p->path_ = path;
    return p;
}

Plugin::~Plugin()
{
    if (lib_) dynlib::close(lib_);
}

const qel::EntryVector *Plugin::vector() const
{
    return desc_->entries[0].vector;
}

VersionInfo Plugin::version() const
{
    const char *v = nullptr, *d = nullptr, *t = nullptr;
    Context c(name_);
    vector()->version(&v, &d, &t);
    return {v ? v : "", d ? d : "", t ? t : ""};
}

const qel::BuildValues *Plugin::buildValues() const
{
    auto fn = reinterpret_cast<void (*)(void **)>(dynlib::symbol(lib_, "vxbld00"));
    if (!fn) return nullptr;
    void *values = nullptr;
    fn(&values);
    return static_cast<const qel::BuildValues *>(values);
}

int Plugin::start(HxRef rh) const
{
    Context c(name_);
    return vector()->start(rh);
}

int Plugin::process(HxRef rh) const
{
    Context c(name_);
    return vector()->process(rh);
}

int Plugin::terminate(HxRef rh) const
{
    Context c(name_);
    return vector()->terminate(rh);
}

/*
 * The plug-ins are found from where the host library itself lies, so that a
 * build tree, an installed tree and an archive unpacked anywhere all work:
 * first the folder they are installed in (QEL_PLUGIN_RELDIR), then the one of
 * the build tree (QEL_PLUGIN_BUILD_RELDIR), both relative to the library's
 * folder.  QEL_PLUGIN_DIR in the environment (or --plugins) overrides.
 */
std::string pluginDir()
{
    const char *env = std::getenv("QEL_PLUGIN_DIR");
    if (env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = dynlib::ownPath();
    if (self.empty()) return QEL_PLUGIN_RELDIR;
    fs::path base = fs::absolute(self, ec).parent_path();
    fs::path installed = (base / QEL_PLUGIN_RELDIR).lexically_normal();
    if (fs::is_directory(installed, ec)) return installed.string();
    fs::path built = (base / QEL_PLUGIN_BUILD_RELDIR).lexically_normal();
    if (fs::is_directory(built, ec)) return built.string();
    return installed.string();
}

std::string pluginPath(const std::string &module, const std::string &dir)
{
    return (dir.empty() ? pluginDir() : dir) + "/" + module + dynlib::kSuffix;
}

const std::vector<std::string> &moduleNames()
{
    static const std::vector<std::string> names = {
        "QELSQS01", "QELSQS02", "QELSQS03", "QELSQS04", "QELSQS05", "QELSQS06", "QELSQS07", "QELSQS08",
        "QELSQS09", "QELSQD01", "QELSQD02", "QELSQD09", "QELLOKML", "QELCFGML", "QELFILTL"};
    return names;
}

std::string makeScratchDir(const std::string &prefix, const std::string &parent)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
    if (ec) return "";
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += kChars[pick(rd)];
        /* create_directory is false, without an error, when the name exists. */
        if (fs::create_directory(base / name, ec)) return (base / name).generic_string();
        if (ec) return "";
    }
    return "";
}

} // namespace subhost
