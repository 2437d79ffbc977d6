import { createApp } from 'vue'
import App from './App.vue'
import { installLinkOpener } from './shell'
import './styles/theme.css'

installLinkOpener()
createApp(App).mount('#app')
