// The decoder's message codes as the program reports them. Users and old
// documentation know the codes of IJG libjpeg release 6b; newer libraries
// insert codes in the middle of the list, so the installed library's own
// number of the same message differs.
#pragma once

namespace toolkit {

// A code of a message that release 6b did not have is reported as this
// offset plus the installed library's own code, so it never collides with a
// 6b number.
constexpr int kJpegCodeNotIn6b = 1000;

// The release 6b number of the installed library's message code nativeCode.
int jpegRelease6bCode(int nativeCode);

} // namespace toolkit
