#include <windows.h>
#include <cstdio>
int main(){ if(!OpenClipboard(nullptr)){printf("no open\n");return 1;} HANDLE h=GetClipboardData(CF_TEXT); if(h){printf("CF_TEXT=%s\n",(char*)GlobalLock(h)); GlobalUnlock(h);} else printf("none\n"); CloseClipboard(); }
