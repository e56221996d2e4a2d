// The page player's drawing: the frame, the running effect's clip mask (its polygons go to the
// object's display list) and the transition overlay (straight to GL, under the projection the
// frame began with).
#include <GLES/gl.h>

#include <vector>

#include "pages/kit/instance/spriteinstance.h"
#include "pages/maskgeometry.h"
#include "pages/swfplayerimpl.h"

// Requested closes, reopens and first builds wait in flags until a frame is drawn. They run here
// after the clear, so a frame with no movie still shows the background colour.
void SwfPlayerImpl::Draw(void*) {
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return;
    }
    const int x = static_cast<int>(m_viewX), y = static_cast<int>(m_viewY);
    const int w = static_cast<int>(m_viewW), h = static_cast<int>(m_viewH);
    glViewport(x, y, w, h);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // glOrthof rejects an empty range with GL_INVALID_VALUE, so a viewport whose width or height
    // truncates to zero, such as 0.5, keeps the identity projection.
    if (w > 0 && h > 0)
        glOrthof(m_viewX, m_viewX + m_viewW, m_viewY, m_viewY + m_viewH, -1, 1);
    glClearColor(m_bkR / 255.0f, m_bkG / 255.0f, m_bkB / 255.0f, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The close comes before any build: if a close and an open are both pending, the old movie is
    // released and the new one survives. A pending reopen wins over a pending first parse.
    if (m_closePending) {
        m_closePending = false;
        ReleaseMovie();
    }
    if (m_reopenPending) {
        BuildMovie(true);
    } else if (m_parsePending) {
        BuildMovie(false);
    }
    if (m_movieRoot)
        m_movieRoot->set_display_viewport(x, y, w, h);
    // While a transition starts only the background shows.
    const bool transition_start =
        m_transitionKind != pagemask::Transition::None && m_step <= 1 && m_currentIndex == 0;
    // The movie's begin and end calls and the sink's two callbacks are all skipped together while
    // the transition starts.
    if (!transition_start && m_movieRoot)
        m_movieRoot->draw_begin();
    if (!transition_start) {
        if (m_sink)
            m_sink->OnBeginDraw(this);
        if (m_movieRoot) {
            DrawClipMask();
            m_movieRoot->draw_loop();
        }
        if (m_sink)
            m_sink->OnEndDraw(this);
        // The overlay comes after OnEndDraw, so whatever the sink draws in its callbacks lies
        // under it too.
        if (m_movieRoot) {
            DrawRootMask();
            m_movieRoot->draw_end();
        }
    }
    // Both matrices pushed above come back on every path.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void SwfPlayerImpl::DrawClipMask() {
    if (!m_clipMaskArmed || !m_clipMaskName[0] || !m_movieRoot)
        return;
    pagemask::Area a;
    if (!m_movieRoot->get_my_layer_rgn(m_clipMaskName, a.x0, a.y0, a.x1, a.y1))
        return;
    // The polygons are gathered before the mask is touched, since an unknown kind returns false
    // and must leave the present mask as it is.
    std::vector<std::vector<float>> polys;
    const bool adds = pagemask::ClipMaskPolygons(
        m_clipMaskKind, m_progress, a,
        [&](const float* v, int count) { polys.emplace_back(v, v + count); });
    if (!adds)
        return;
    m_movieRoot->clear_my_layer_mask(m_clipMaskName);
    for (std::vector<float>& poly : polys) {
        m_movieRoot->add_my_layer_mask(m_clipMaskName, poly.data(), static_cast<int>(poly.size()));
    }
}

void SwfPlayerImpl::DrawRootMask() {
    pagemask::Area a;
    m_movieRoot->get_my_layer_draw(a.x0, a.y0, a.x1, a.y1);
    if (!m_transitionPhase)
        return;
    // With texturing left on, a bound texture could alter the plain background colour.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4ub(static_cast<GLubyte>(m_bkR), static_cast<GLubyte>(m_bkG),
               static_cast<GLubyte>(m_bkB), 255);
    pagemask::OverlayOut out;
    out.box = DrawBox;
    out.strip = [](const float* v, int count) { DrawTriangle(v, 2, count); };
    pagemask::TransitionOverlay(m_transitionKind, m_progress, m_step, a, out);
}

void SwfPlayerImpl::DrawBox(float x1, float y1, float x2, float y2) {
    const GLfloat v[12] = {x1, y1, 0, x2, y1, 0, x1, y2, 0, x2, y2, 0};
    DrawTriangle(v, 3, 4);
}

// The count is in vertices, not floats: DrawBox passes 12 floats as 4 vertices of 3 components.
void SwfPlayerImpl::DrawTriangle(const float* v, int components, int count) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(components, GL_FLOAT, 0, v);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
    glDisableClientState(GL_VERTEX_ARRAY);
}
