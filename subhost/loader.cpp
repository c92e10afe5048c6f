/*
 * loader.cpp - loading plug-in libraries and the module base.
 *
 * A plug-in is reached only through its entry export plg1entd, which
 * registers the module descriptor; the descriptor's entry list leads to the
 * entry vector with the start, process, terminate and version routines.
 */
#include "qelframe.h"
#include "subhost.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {
const qel::ModuleDescriptor *g_registered = nullptr;

/* Sets the trace context to a module for the length of one call into it. */
struct Context {
    std::string saved;
    explicit Context(const std::string &module) : saved(subhost::trace::context())
    {
        subhost::trace::setContext(module);
    }
    ~Context() { subhost::trace::setContext(saved); }
};
} // namespace

extern "C" int hxmodreg(const void *descriptor, int flags)
{
    (void)flags;
    g_registered = static_cast<const qel::ModuleDescriptor *>(descriptor);
    return 0;
}

extern "C" void hxmoddsp(void) {}

namespace subhost {

std::unique_ptr<Plugin> Plugin::load(const std::string &path, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error) *error = path + ": " + why;
        return std::unique_ptr<Plugin>();
    };
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(dlerror());
    auto entry = reinterpret_cast<void (*)(void)>(dlsym(lib, "plg1entd"));
    if (!entry) {
        dlclose(lib);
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
        dlclose(lib);
        return fail("no module descriptor registered");
    }
    const qel::EntryVector *v = d->entries[0].vector;
    if (v->w0 != 23 || v->w1 != 130 || !v->start || !v->process || !v->terminate || !v->version) {
        dlclose(lib);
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
    if (lib_) dlclose(lib_);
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
    auto fn = reinterpret_cast<void (*)(void **)>(dlsym(lib_, "vxbld00"));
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

std::string pluginDir()
{
    const char *env = std::getenv("QEL_PLUGIN_DIR");
    return env && *env ? env : QEL_PLUGIN_DIR;
}

std::string pluginPath(const std::string &module, const std::string &dir)
{
    return (dir.empty() ? pluginDir() : dir) + "/" + module + ".so";
}

const std::vector<std::string> &moduleNames()
{
    static const std::vector<std::string> names = {
        "QELSQS01", "QELSQS02", "QELSQS03", "QELSQS04", "QELSQS05", "QELSQS06", "QELSQS07", "QELSQS08",
        "QELSQS09", "QELSQD01", "QELSQD02", "QELSQD09", "QELLOKML", "QELCFGML", "QELFILTL"};
    return names;
}

} // namespace subhost
