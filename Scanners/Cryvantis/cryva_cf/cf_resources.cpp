/* cf_resources: the dialog layer's module state (the library's module handle and
 * the current resource handle that the exports switch) and the string table.
 *
 * Called by the library's start-up, by every export that shows a window
 * (CfResourceScope) and by the layer's template and string loading. */
#include "cf_dialog.h"

static struct {
    HINSTANCE module;   /* the library's own module */
    HINSTANCE resource; /* where templates and strings load from; NULL: the program's */
} cf_state;

void cf_module_init(HINSTANCE module)
{
    cf_state.module = module;
    cf_help_init(module);
}

HINSTANCE cf_module_handle(void)
{
    return cf_state.module;
}

HINSTANCE cf_resource_handle(void)
{
    /* Before any switch the host program's own module is current, as in the host's
     * class library; it is looked up late because start-up may run before the
     * program's module is known to the caller. */
    return cf_state.resource ? cf_state.resource : GetModuleHandleA(NULL);
}

void cf_set_resource_handle(HINSTANCE module)
{
    cf_state.resource = module;
}

CfResourceScope::CfResourceScope() : saved_(cf_resource_handle())
{
    cf_set_resource_handle(cf_module_handle());
}

CfResourceScope::~CfResourceScope()
{
    cf_set_resource_handle(saved_);
}

std::string cf_load_string(UINT id)
{
    /* Entries are at most 4095 characters long in a string table. */
    char text[4096];
    int n = LoadStringA(cf_resource_handle(), id, text, sizeof text);
    if (n <= 0)
        return std::string();
    return std::string(text, (size_t)n);
}
