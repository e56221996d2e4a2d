#include "live/rtmp/rtmppdu.h"

#include <cstdlib>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

RvResult CRtmpPing::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI16(m_event, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI32(m_value1, 1);
    if (RV_SUCCEEDED(rv) && m_value2 != -1)
        rv = stream.PutUI32(uint32_t(m_value2), 1);
    if (RV_SUCCEEDED(rv) && m_value3 != -1)
        rv = stream.PutUI32(uint32_t(m_value3), 1);
    return rv;
}

RvResult CRtmpPing::Decode(CFlashStream& stream) {
    RvResult rv = stream.GetUI16(m_event, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI32(m_value1, 1);
    UI32 v = 0;
    if (RV_SUCCEEDED(rv) && !stream.Eof(1) && RV_SUCCEEDED(rv = stream.GetUI32(v, 1)))
        m_value2 = v;
    if (RV_SUCCEEDED(rv) && !stream.Eof(1) && RV_SUCCEEDED(rv = stream.GetUI32(v, 1)))
        m_value3 = v;
    return rv;
}

uint32_t CRtmpPing::GetLength() {
    return 6 + (m_value2 != -1 ? 4 : 0) + (m_value3 != -1 ? 4 : 0);
}

RvResult CRtmpClientBandwidth::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutUI32(m_bandwidth, 1);
    return RV_SUCCEEDED(rv) ? stream.PutUI8(m_limit) : rv;
}

RvResult CRtmpClientBandwidth::Decode(CFlashStream& stream) {
    RvResult rv = stream.GetUI32(m_bandwidth, 1);
    return RV_SUCCEEDED(rv) ? stream.GetUI8(m_limit) : rv;
}

RvResult DecodeAmfValues(CFlashStream& stream, CAmfValues& values, bool withAmf3, const char* who) {
    while (!stream.Eof(1)) {
        UI8 marker = 0;
        RvResult rv = stream.Peek(&marker, 1);
        if (RV_FAILED(rv))
            return rv;
        CAmfType* value = nullptr;
        bool ownMarker = false;  // the value reads its own marker
        switch (marker) {
            case AMF_NUMBER:
                value = new CAmfNumber();
                break;
            case AMF_BOOLEAN:
                value = new CAmfBoolean();
                break;
            case AMF_STRING:
                value = new CAmfString(uint8_t(0));
                break;
            case AMF_OBJECT:
                value = new CAmfSimpleObject(1, AMF_OBJECT);
                ownMarker = true;
                break;
            case AMF_MOVIECLIP:
                value = new CAmfMovieClip();
                break;
            case AMF_NULL:
            case AMF_UNDEFINED:
                stream.GetUI8(marker);
                continue;
            case AMF_REFERENCE:
                value = new CAmfReference();
                break;
            case AMF_ECMA_ARRAY:
                value = new CAmfECMAArray(0);
                break;
            case AMF_DATE:
                value = new CAmfDate();
                break;
            case AMF_LONG_STRING:
                value = new CAmfString(uint8_t(1));
                break;
            case AMF_AMF3:
                if (withAmf3) {
                    value = new CAmf3ByteArray();
                    break;
                }
                [[fallthrough]];
            default:
                MX_WARNING_TRACE(who << ",don't support type=" << int(marker));
                return RV_ERROR_NOT_IMPLEMENTED;
        }
        if (!ownMarker)
            stream.GetUI8(marker);
        rv = value->Decode(stream);
        if (RV_FAILED(rv)) {
            // The value is dropped; what follows it is still read.
            delete value;
            continue;
        }
        // Decoded strings write their marker again when encoded.
        if (marker == AMF_STRING || marker == AMF_LONG_STRING || marker == AMF_MOVIECLIP)
            static_cast<CAmfString*>(value)->SetOwnTypeByte(1);
        values.push_back(value);
    }
    return RV_OK;
}

CRtmpNamedPdu::~CRtmpNamedPdu() {
    ClearValues();
}

void CRtmpNamedPdu::ClearValues() {
    if (m_owns) {
        for (CAmfType* v : m_values) delete v;
    }
    m_values.clear();
}

CAmfType* CRtmpNamedPdu::GetValue(const std::string& key) const {
    for (CAmfType* v : m_values) {
        if (v && v->GetType() == AMF_OBJECT) {
            if (CAmfType* found = static_cast<CAmfSimpleObject*>(v)->GetValue(key))
                return found;
        }
    }
    return nullptr;
}

std::string CRtmpNamedPdu::GetString(size_t index) const {
    CAmfType* v = GetParam(index);
    if (v && (v->GetType() == AMF_STRING || v->GetType() == AMF_LONG_STRING))
        return static_cast<CAmfString*>(v)->GetString();
    return std::string();
}

double CRtmpNamedPdu::GetNumber(size_t index) const {
    CAmfType* v = GetParam(index);
    if (v && v->GetType() == AMF_NUMBER)
        return static_cast<CAmfNumber*>(v)->GetValue();
    if (v && v->GetType() == AMF_BOOLEAN)
        return static_cast<CAmfBoolean*>(v)->GetValue();
    if (v && (v->GetType() == AMF_STRING || v->GetType() == AMF_LONG_STRING))
        return std::strtod(static_cast<CAmfString*>(v)->GetString().c_str(), nullptr);
    return 0;
}

RvResult CRtmpNamedPdu::EncodeValues(CFlashStream& stream) {
    RvResult rv = RV_OK;
    for (CAmfType* v : m_values) {
        rv = v ? v->Encode(stream) : RV_ERROR_NULL_POINTER;
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            return rv;
        }
    }
    return rv;
}

uint32_t CRtmpNamedPdu::ValuesLength() {
    uint32_t len = 0;
    for (CAmfType* v : m_values) len += v ? v->GetLength() : 0;
    return len;
}

namespace {

RvResult DecodeName(CFlashStream& stream, std::string& name) {
    CAmfString text(uint8_t(0));
    text.SetOwnTypeByte(1);
    RvResult rv = text.Decode(stream);
    if (RV_SUCCEEDED(rv))
        name = text.GetString();
    return rv;
}

uint32_t NameLength(const std::string& name) {
    return 1 + (name.size() > 65535 ? 4 : 2) + uint32_t(name.size());
}

}  // namespace

CRtmpInvoke::CRtmpInvoke(uint8_t isAmf0) : CRtmpNamedPdu(std::string(), 1), m_isAmf0(isAmf0) {}

CRtmpInvoke::CRtmpInvoke(const std::string& name, uint32_t transactionId, uint8_t isAmf0)
    : CRtmpNamedPdu(name, 0), m_transactionId(transactionId), m_isAmf0(isAmf0) {}

RvResult CRtmpInvoke::Encode(CFlashStream& stream) {
    RvResult rv = RV_OK;
    if (!m_isAmf0)
        rv = stream.PutUI8(0);
    CAmfString name(m_name, 0);
    if (RV_SUCCEEDED(rv))
        rv = name.Encode(stream);
    CAmfNumber id(m_transactionId);
    if (RV_SUCCEEDED(rv))
        rv = id.Encode(stream);
    if (RV_SUCCEEDED(rv))
        rv = EncodeValues(stream);
    return rv;
}

RvResult CRtmpInvoke::Decode(CFlashStream& stream) {
    ClearValues();
    m_owns = 1;
    RvResult rv;
    if (!m_isAmf0) {
        UI8 skip;
        if (RV_FAILED(rv = stream.GetUI8(skip)))
            return rv;
    }
    if (RV_FAILED(rv = DecodeName(stream, m_name)))
        return rv;
    UI8 byType = 0xFF;
    if (RV_FAILED(rv = stream.GetUI8(byType)) || byType != AMF_NUMBER) {
        MX_ASSERT(byType == AMF_NUMBER);
        return RV_ERROR_FAILURE;
    }
    if (RV_FAILED(rv = stream.GetDouble(m_transactionId)))
        return rv;
    return DecodeAmfValues(stream, m_values, true, "CRtmpInvoke::Decode");
}

uint32_t CRtmpInvoke::GetLength() {
    return (m_isAmf0 ? 0 : 1) + NameLength(m_name) + 9 + ValuesLength();
}

void CRtmpNotify::AddValue(CAmfType* value) {
    if (value && value->GetType() == AMF_ECMA_ARRAY) {
        if (m_pArray)
            MX_ASSERT(!m_pArray);
        else
            m_pArray = static_cast<CAmfECMAArray*>(value);
    }
    m_values.push_back(value);
}

RvResult CRtmpNotify::Encode(CFlashStream& stream) {
    CAmfString name(m_name, 0);
    RvResult rv = name.Encode(stream);
    return RV_SUCCEEDED(rv) ? EncodeValues(stream) : rv;
}

RvResult CRtmpNotify::Decode(CFlashStream& stream) {
    ClearValues();
    m_owns = 1;
    m_pArray = nullptr;
    RvResult rv = DecodeName(stream, m_name);
    if (RV_FAILED(rv))
        return rv;
    CAmfValues values;
    rv = DecodeAmfValues(stream, values, false, "CRtmpNotify::Decode");
    for (CAmfType* v : values) AddValue(v);
    return rv;
}

uint32_t CRtmpNotify::GetLength() {
    return NameLength(m_name) + ValuesLength();
}

CRtmpPduBase* NewRtmpPdu(uint8_t type) {
    switch (type) {
        case RTMP_OBJECT_CHUNK_SIZE:
            return new CRtmpChunkSize();
        case RTMP_OBJECT_BYTES_READ:
            return new CRtmpByteRead();
        case RTMP_OBJECT_PING:
            return new CRtmpPing();
        case RTMP_OBJECT_SERVER_BW:
            return new CRtmpServerBandwidth();
        case RTMP_OBJECT_CLIENT_BW:
            return new CRtmpClientBandwidth();
        case RTMP_OBJECT_INVOKE_AMF3:
            return new CRtmpInvoke(uint8_t(0));
        case RTMP_OBJECT_INVOKE:
            return new CRtmpInvoke(uint8_t(1));
        case RTMP_OBJECT_NOTIFY:
            return new CRtmpNotify();
        default:
            return nullptr;
    }
}
