import { createApp } from 'vue'
import App from './App.vue'
import { pauseAnimationsWhileHidden } from './lib/visibility'
import { installLinkOpener } from './shell'
import './styles/theme.css'

installLinkOpener()
pauseAnimationsWhileHidden()
createApp(App).mount('#app')
