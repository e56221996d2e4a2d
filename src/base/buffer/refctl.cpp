#include "base/buffer/refctl.h"

CCleanBase* CCleanBase::s_header = nullptr;

CRecursiveMutexWrapper& CCleanBase::s_mutex = CleanBaseMutex();

CCleanBase::CCleanBase() {
    CLockObjT<CRecursiveMutexWrapper> guard(CleanBaseMutex());
    m_pNext = s_header;
    s_header = this;
}

CCleanBase::~CCleanBase() {}

void CCleanBase::Clean() {
    delete this;
}

void CCleanBase::CleanAll() {
    CLockObjT<CRecursiveMutexWrapper> guard(CleanBaseMutex());
    // Unlinked before it is cleaned, so a singleton created by a destructor is cleaned too.
    while (s_header) {
        CCleanBase* node = s_header;
        s_header = node->m_pNext;
        node->Clean();
    }
}
