// The interface-name look-up of one NIC function as the file is read line by
// line, the way it is described: a fresh read of the file per function, lines
// of at most 100 characters without their newline, the first line holding
// "BBB:DD.F/vmkname", the quoted text after its first "=", 9 characters at
// most. The library's indexed look-up must agree with it on any bytes (the
// tests and the esx_conf fuzz target compare the two).
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

namespace vmkname_reference {

// Whether a line names the function; its name (possibly empty) in *name.
inline bool lookUp(const std::string &path, unsigned bus, unsigned device, unsigned function, std::string *name)
{
    name->clear();
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr)
        return false;
    char key[32];
    snprintf(key, sizeof key, "%03u:%02u.%u/vmkname", bus, device, function);
    char line[101];
    bool found = false;
    while (!found && fgets(line, sizeof line, fp) != nullptr) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = '\0';
        if (strstr(line, key) == nullptr)
            continue;
        found = true;
        const char *eq = strchr(line, '=');
        const char *open_quote = eq != nullptr ? strchr(eq + 1, '"') : nullptr;
        if (open_quote != nullptr) {
            size_t len = strcspn(open_quote + 1, "\"");
            name->assign(open_quote + 1, len < 9 ? len : 9);
        }
    }
    fclose(fp);
    return found;
}

} // namespace vmkname_reference
