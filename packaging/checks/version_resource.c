/* Reads a DLL's version resource as Explorer and installers do, and checks
 * it against the project's version.
 *   version_resource DLL MAJOR.MINOR.PATCH */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Mismatches are counted instead of ending the run, so one run reports all that differ. */
static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "version_resource: %s\n", what);
        failures++;
    }
}

/* Looks a name up in one fixed language and code page block. The result points into data and is
   valid only until that is freed. A value that is not found comes back as an empty string, so
   callers can compare it without a null check. */
static const char* StringValue(void* data, const char* name) {
    char path[128];
    char* value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(data, path, (void**)&value, &length) || value == NULL) return "";
    return value;
}

int main(int argc, char** argv) {
    unsigned major, minor, patch;
    DWORD ignored = 0, size;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    void* data;
    /* The three numbers are needed for the packed fields, while argv[2] itself is compared with
       the version strings later. */
    if (argc != 3 || sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "usage: version_resource DLL MAJOR.MINOR.PATCH\n");
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        fprintf(stderr, "version_resource: %s has no version resource (error %lu)\n", argv[1],
                (unsigned long)GetLastError());
        return 1;
    }
    data = malloc(size);
    /* The order matters: the block is queried only after it was allocated and filled. fixed then
       points into data and is not freed by itself. */
    if (data == NULL || !GetFileVersionInfoA(argv[1], 0, size, data) ||
        !VerQueryValueA(data, "\\", (void**)&fixed, &length) || fixed == NULL) {
        fprintf(stderr, "version_resource: cannot read the version resource of %s\n", argv[1]);
        return 1;
    }
    /* Each 32-bit half packs two 16-bit parts. Version 1.4.2 must read 0x00010004 in the high half
       and 0x00020000 in the low half, so the fourth part has to be zero. */
    Expect(fixed->dwFileVersionMS == (major << 16 | minor) && fixed->dwFileVersionLS == patch << 16,
           "file version differs from the project's");
    Expect(fixed->dwProductVersionMS == (major << 16 | minor) && fixed->dwProductVersionLS == patch << 16,
           "product version differs from the project's");
    Expect(fixed->dwFileType == VFT_DLL, "not marked as a DLL");
    Expect(strcmp(StringValue(data, "ProductName"), "tavrunpack") == 0, "product name is not tavrunpack");
    Expect(strcmp(StringValue(data, "FileVersion"), argv[2]) == 0, "FileVersion string differs");
    Expect(strcmp(StringValue(data, "ProductVersion"), argv[2]) == 0, "ProductVersion string differs");
    Expect(strcmp(StringValue(data, "OriginalFilename"), "tavrunpack.dll") == 0, "original file name");
    /* Only presence is checked here; a missing description and an empty one both fail. */
    Expect(StringValue(data, "FileDescription")[0] != '\0', "no description");
    printf("version_resource: %s %s, %s: %s\n", StringValue(data, "ProductName"),
           StringValue(data, "FileVersion"), StringValue(data, "FileDescription"),
           failures == 0 ? "as built" : "WRONG");
    /* Freed only after the summary is printed, because the strings shown there lie in this block. */
    free(data);
    return failures == 0 ? 0 : 1;
}
