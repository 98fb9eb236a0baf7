// vxmd5 FILE: the MD5 of a file as the installer computes it, printed like md5sum.
#include <cstdio>
#include <string>

#include "download/DownLoadImpl.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxmd5 FILE\n");
    return 2;
  }
  std::printf("%s  %s\n", download::CDownLoadImpl::FileMd5(argv[1]).c_str(), argv[1]);
  return 0;
}
